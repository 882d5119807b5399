#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// The texts of the file functions' failures, the same on every system.

// Whether a failure means that the path is not there.
enum class Missing { kNo, kYes };

// "OP PATH: REASON" (REASON the system's text for the failure). When
// `missing` is kYes the error answers IsNotExist(), which sends a lookup on
// to the next place; any other failure must stop it.
Error PathError(std::string_view op, const std::string& path, std::string_view reason,
                Missing missing);

// "open PATH: not a regular file": a FIFO, a device or a directory.
Error NotRegular(const std::string& path);

// "read PATH: file is larger than 1 MiB" (or "N bytes" when the limit is not
// a whole number of mebibytes).
Error TooLarge(const std::string& path, std::size_t max_bytes);

}  // namespace tarnwick::platform
