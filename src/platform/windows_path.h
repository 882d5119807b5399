#pragma once

// The syntax of Windows paths: drive letters, UNC shares, both separators.
// Text only, no call to the system, so it is built and tested everywhere;
// fs_windows.cpp uses it for the paths it is given.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::win {

// "\" and "/" both separate path elements.
bool IsSeparator(char c);

// The length of the volume name that starts `path`: "C:" or the
// "\\server\share" of a UNC path; 0 when there is none.
std::size_t VolumeLength(std::string_view path);

// The shortest equivalent path: both separators read as "\", repeated
// separators, "." elements and ".." after a name removed; ".." at the root
// dropped. The volume name is kept as it is written. "." for an empty path.
std::string CleanPath(std::string_view path);

// The non-empty parts joined with "\" and cleaned; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// All but the last element of `path`, cleaned, volume name included ("C:."
// is the current directory of drive C).
std::string DirName(std::string_view path);

// The directory that must exist before the directory `path` can be made, or
// nullopt when there is none to make first: `path` is a root, a volume or a
// single relative element.
std::optional<std::string> ParentToMake(std::string_view path);

// Where the last element of `path` begins: after its last separator, or
// after the "C:" of a path such as "C:name".
std::size_t BaseNameStart(std::string_view path);

}  // namespace tarnwick::platform::win
