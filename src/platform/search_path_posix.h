#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The program `name` as every launcher here starts it: a name with a "/" is
// taken as it is; a bare name is looked for in the directories of PATH (the
// system's default search path when PATH is not set), the first executable
// regular file found winning. Relative PATH entries and empty ones (which
// mean the working directory) are never searched, so a program dropped into
// the current directory cannot stand in for a system one. nullopt when
// nothing is found or `name` is empty.
std::optional<std::string> FindProgram(std::string_view name);

}  // namespace tarnwick::platform
