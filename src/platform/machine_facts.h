#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// What `tarnwick doctor` reports about this machine.

// The file that starting program `name` through the executable search path
// would run; nullopt when there is none.
std::optional<std::string> FindOnSearchPath(std::string_view name);

// The permission bits of the file at `path` (0600 and the like); nullopt
// where the system keeps none (Windows) or the file cannot be examined.
std::optional<int> FilePermissions(const std::string& path);

// The operating system's name, release and machine, such as
// "Linux 6.1.0-18-amd64 x86_64".
std::string SystemDescription();

}  // namespace tarnwick::platform
