#pragma once

#include <string>

namespace tarnwick::testing {

// Windows: true while a process other than this one runs whose command line
// contains `needle`.
bool ProcessWithArgsRunning(const std::string& needle);

}  // namespace tarnwick::testing
