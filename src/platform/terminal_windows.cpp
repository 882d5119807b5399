#include <windows.h>

#include "platform/terminal.h"

namespace tarnwick::platform {

bool StderrIsTerminal() {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // Only a console answers GetConsoleMode; files, pipes and the terminals of
  // POSIX layers (which are pipes to Windows) do not.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace tarnwick::platform
