#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// `n` bytes from the operating system's cryptographically secure random
// source. Fails only when that source cannot be read.
ErrorOr<std::string> RandomBytes(std::size_t n);

}  // namespace tarnwick::platform
