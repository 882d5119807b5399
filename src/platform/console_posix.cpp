#include "platform/console.h"

namespace tarnwick::platform {

// A terminal always belongs to the shell or program that opened it.
ConsoleFacts CurrentConsole() {
  return {};
}

void WaitForKeyPress() {}

}  // namespace tarnwick::platform
