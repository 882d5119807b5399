#pragma once

#include <string_view>

// The answers that differ between the operating systems and need no call to
// find: each is decided here, once, when the program is built.

namespace tarnwick::platform {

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

// The file name under which the system's loader finds libcurl (major version
// 4, the one whose interface the program is built against).
#if defined(__APPLE__)
inline constexpr const char* kCurlLibraryName = "libcurl.4.dylib";
#elif defined(_WIN32)
inline constexpr const char* kCurlLibraryName = "libcurl-4.dll";
#else
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";
#endif

// Where a prepared lab machine keeps its lab context. Only ever read.
#if defined(_WIN32)
inline constexpr std::string_view kLabFallbackDir = "C:\\Lab";
#else
inline constexpr std::string_view kLabFallbackDir = "/etc/tarnwick/lab";
#endif

}  // namespace tarnwick::platform
