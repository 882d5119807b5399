#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// Cleans the part of a path after its volume by its text alone: elements are
// split at the characters `is_separator` accepts; empty and "." elements go;
// ".." takes away the element before it, stays at the start of a relative
// path and goes at a root. The elements come back joined with `separator`,
// after a leading `separator` when the path is rooted; a relative path with
// nothing left gives an empty text, which callers turn into their own ".".
std::string CleanElements(std::string_view path, bool (*is_separator)(char), char separator);

}  // namespace tarnwick::platform
