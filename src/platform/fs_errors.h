#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// The texts of the file reader's refusals, the same on every system.

// "open PATH: not a regular file": a FIFO, a device or a directory.
Error NotRegular(const std::string& path);

// "read PATH: file is larger than 1 MiB" (or "N bytes" when the limit is not
// a whole number of mebibytes).
Error TooLarge(const std::string& path, std::size_t max_bytes);

}  // namespace tarnwick::platform
