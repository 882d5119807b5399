#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/os.h"  // kRuntimeOS, long read through this header

namespace tarnwick::platform {

// The value of environment variable `name`, or nullopt when it is unset.
std::optional<std::string> GetEnv(std::string_view name);

// The user's home directory as the environment gives it, untrimmed:
// USERPROFILE on Windows, HOME elsewhere. Empty when unset.
std::string HomeDir();

// The directory of the user's own configuration files: APPDATA when it is
// set and not blank, on every system; elsewhere than on Windows then an
// absolute XDG_CONFIG_HOME (a relative one is ignored, as the base directory
// convention asks), then .config in the home directory. Values are trimmed.
// Fails with "APPDATA is not set" when none of them gives a directory.
ErrorOr<std::string> UserConfigDir();

}  // namespace tarnwick::platform
