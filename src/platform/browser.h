#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// Starts the program `argv[0]` (found by the system's FindProgram: absolute
// PATH entries only) with the arguments `argv[1..]`, detached: in a session of
// its own, standard streams on /dev/null, none of our other descriptors open,
// default signal handling. Returns once the program has been executed and
// never waits for it to end; it is not our child afterwards, so it leaves no
// zombie behind. Fails when the program cannot be found or started.
ErrorOr<void> StartDetached(const std::vector<std::string>& argv);

// Opens `u` with the system's URL handler (xdg-open on Linux, open on macOS,
// rundll32 url.dll,FileProtocolHandler on Windows), `u` passed as one
// argument and never through a shell. Does not wait for the handler.
ErrorOr<void> openURL(std::string_view u);

}  // namespace tarnwick::platform
