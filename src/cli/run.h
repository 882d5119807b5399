#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// The whole entry logic: parses the global options, dispatches the command
// word and returns the exit code. `args` are the process arguments without the
// program name.
int run(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
