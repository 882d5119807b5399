#pragma once

#include <cstdint>

namespace tarnwick::platform {

// Sets the options of a TCP socket that is about to listen: its address can
// be bound again at once after a restart, while connections of the previous
// run still linger, but it is never shared with another live listener, so a
// second server on the same port fails to bind instead of splitting the
// connections with the first.
void SetListenSocketOptions(std::intptr_t socket);

}  // namespace tarnwick::platform
