#include <unistd.h>

#include "platform/terminal.h"

namespace tarnwick::platform {

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool EnableColourEscapes(bool stdout_stream) {
  return ::isatty(stdout_stream ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace tarnwick::platform
