#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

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
