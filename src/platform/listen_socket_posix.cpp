#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace tarnwick::platform {

void SetListenSocketOptions(std::intptr_t socket) {
  int yes = 1;
  // SO_REUSEADDR only: on Linux it never lets two sockets listen on one
  // address, unlike SO_REUSEPORT, which would share the port.
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tarnwick::platform
