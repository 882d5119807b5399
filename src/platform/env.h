#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The value of environment variable `name`, or nullopt when it is unset.
std::optional<std::string> GetEnv(std::string_view name);

// The user's home directory as the environment gives it, untrimmed:
// USERPROFILE on Windows, HOME elsewhere. Empty when unset.
std::string HomeDir();

// The lower-case name of the operating system the program is built for. It is
// sent to the service when asking for task checkers, and picks the shell that
// runs the check scripts ("windows": PowerShell; otherwise bash).
#if defined(_WIN32)
inline constexpr std::string_view kRuntimeOS = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kRuntimeOS = "darwin";
#else
inline constexpr std::string_view kRuntimeOS = "linux";
#endif

}  // namespace tarnwick::platform
