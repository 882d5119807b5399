#include <unistd.h>

#include "platform/terminal.h"

namespace tarnwick::platform {

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace tarnwick::platform
