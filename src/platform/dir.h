#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// True as soon as one entry of directory `path` has a name for which
// `match` is true; entries after it are not read. "." and ".." are never
// offered. A missing path gives an IsNotExist() error; a path that is not a
// readable directory gives "open PATH: <reason>".
ErrorOr<bool> AnyDirEntry(const std::string& path, bool (*match)(std::string_view name));

}  // namespace tarnwick::platform
