#include "platform/console.h"

namespace tarnwick::platform {

// A terminal always belongs to the shell or program that opened it.
bool AloneOnConsole() {
  return false;
}

void WaitForKeyPress() {}

}  // namespace tarnwick::platform
