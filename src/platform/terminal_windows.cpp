#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/terminal.h"

namespace tarnwick::platform {
namespace {

std::atomic<std::size_t> g_drawn{0};

bool ConsoleColumns(HANDLE h, std::size_t& columns) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) {
    return false;
  }
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) {
    return false;
  }
  columns = static_cast<std::size_t>(width);
  return true;
}

// Runs on a thread of its own that the system starts for the event; the
// default handler that comes after it ends the process.
BOOL WINAPI EraseOnControlEvent(DWORD) {
  std::size_t n = g_drawn.exchange(0);
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  std::size_t width = 0;
  if (ConsoleColumns(h, width)) {
    n = std::min(n, width - 1);
  }
  if (n > 0) {
    std::wstring blank = L"\r" + std::wstring(n, L' ') + L"\r";
    DWORD done = 0;
    ::WriteConsoleW(h, blank.data(), static_cast<DWORD>(blank.size()), &done, nullptr);
  }
  return FALSE;
}

}  // namespace

bool StderrIsTerminal() {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // Only a console answers GetConsoleMode; files, pipes and the terminals of
  // POSIX layers (which are pipes to Windows) do not.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

std::optional<std::size_t> StderrColumns() {
  std::size_t columns = 0;
  if (!ConsoleColumns(::GetStdHandle(STD_ERROR_HANDLE), columns)) {
    return std::nullopt;
  }
  return columns;
}

StatusLineEraser::StatusLineEraser() {
  g_drawn = 0;
  ::SetConsoleCtrlHandler(EraseOnControlEvent, TRUE);
}

StatusLineEraser::~StatusLineEraser() {
  ::SetConsoleCtrlHandler(EraseOnControlEvent, FALSE);
  g_drawn = 0;
}

void StatusLineEraser::SetDrawn(std::size_t columns) {
  g_drawn = columns;
}

}  // namespace tarnwick::platform
