#include <windows.h>

#include "platform/console.h"
#include "platform/unique_handle_windows.h"

namespace tarnwick::platform {

namespace {

// Only a console answers GetConsoleMode; files and pipes do not.
bool IsConsole(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace

ConsoleFacts CurrentConsole() {
  // Room for two: a second process (the shell) is all the answer needs.
  DWORD processes[2] = {};
  return {::GetConsoleProcessList(processes, 2) == 1, IsConsole(STD_INPUT_HANDLE),
          IsConsole(STD_OUTPUT_HANDLE), IsConsole(STD_ERROR_HANDLE)};
}

void WaitForKeyPress() {
  // The console's own input, even when standard input was redirected.
  win::UniqueHandle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
  if (!in) {
    return;
  }
  ::FlushConsoleInputBuffer(in.get());
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (::ReadConsoleInputW(in.get(), &record, 1, &read) == 0 || read == 0) {
      break;
    }
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
      break;
    }
  }
}

}  // namespace tarnwick::platform
