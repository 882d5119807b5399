#include <windows.h>

#include <cstdlib>

#include "platform/terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace tarnwick::platform {
namespace {

bool IsConsole(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  // Only a console answers GetConsoleMode; files, pipes and the terminals of
  // POSIX layers (which are pipes to Windows) do not.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The console modes as they were before this run changed them, restored at
// exit. Standard output and standard error often share one console buffer:
// the first mode seen is the one restored.
struct SavedMode {
  HANDLE handle = nullptr;
  DWORD mode = 0;
};
SavedMode saved[2];

void RestoreModes() {
  for (int i = 1; i >= 0; --i) {
    if (saved[i].handle != nullptr) {
      ::SetConsoleMode(saved[i].handle, saved[i].mode);
    }
  }
}

}  // namespace

bool StderrIsTerminal() {
  return IsConsole(STD_ERROR_HANDLE);
}

bool StdoutIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

bool EnableColourEscapes(bool stdout_stream) {
  HANDLE h = ::GetStdHandle(stdout_stream ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return true;
  }
  // Consoles before Windows 10 refuse the mode: they get no colour.
  if (!::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  static bool registered = false;
  saved[stdout_stream ? 0 : 1] = {h, mode};
  if (!registered) {
    registered = true;
    std::atexit(RestoreModes);
  }
  return true;
}

}  // namespace tarnwick::platform
