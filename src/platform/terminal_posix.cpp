/*
 * Answers terminal questions through isatty and the window-size ioctl, and blanks a drawn status
 * line when an ending signal arrives. The constructor installs one handler for the ending signals
 * that are not ignored and saves their earlier actions, SetDrawn publishes the width through an
 * atomic, and the destructor puts the actions back. This state is global to the process, so a
 * second live eraser would overwrite the first one's saved actions.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/terminal.h"

namespace tarnwick::platform {
namespace {

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the signal handler: lock-free atomics are safe there.
std::atomic<std::size_t> g_drawn{0};
std::array<struct sigaction, kEndingSignals.size()> g_saved{};
std::array<bool, kEndingSignals.size()> g_installed{};

// Async-signal-safe: only write and ioctl.
void WriteAll(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w <= 0) {
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Leaves the last column free: 200 drawn columns on an 80-column terminal give 79, and a width of
// 1 gives 0. Without a known width the count stays as it is.
std::size_t Cap(std::size_t columns) {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    columns = std::min<std::size_t>(columns, ws.ws_col - 1u);
  }
  return columns;
}

void EraseNow() {
  // Taking the count and zeroing it in one step means a second call finds 0 and writes nothing.
  std::size_t n = Cap(g_drawn.exchange(0));
  if (n == 0) {
    return;
  }
  static constexpr char kBlanks[64] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  WriteAll("\r", 1);
  while (n > 0) {
    // A count of 100 goes out as 64 blanks, then 36; the fixed array avoids allocating in a
    // handler.
    std::size_t chunk = std::min(n, sizeof kBlanks);
    WriteAll(kBlanks, chunk);
    n -= chunk;
  }
  WriteAll("\r", 1);
}

// Installed with SA_RESETHAND: the signal's action is the default again
// when this runs, so the signal raised here ends the process as soon as the
// handler returns (it stays blocked until then).
extern "C" void EraseAndEnd(int sig) {
  EraseNow();
  ::raise(sig);
}

}  // namespace

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::size_t> StderrColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
    return std::nullopt;
  }
  return ws.ws_col;
}

StatusLineEraser::StatusLineEraser() {
  static_assert(std::atomic<std::size_t>::is_always_lock_free);
  g_drawn = 0;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction old {};
    // The null new action only asks, so an ignored signal is skipped untouched and its g_installed
    // entry stays false for the destructor.
    if (::sigaction(kEndingSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = EraseAndEnd;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndingSignals) {
      sigaddset(&sa.sa_mask, s);  // one erase, not one per signal
    }
    sa.sa_flags = SA_RESETHAND;
    g_installed[i] = ::sigaction(kEndingSignals[i], &sa, &g_saved[i]) == 0;
  }
}

StatusLineEraser::~StatusLineEraser() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (g_installed[i]) {
      ::sigaction(kEndingSignals[i], &g_saved[i], nullptr);
      g_installed[i] = false;
    }
  }
  g_drawn = 0;
}

void StatusLineEraser::SetDrawn(std::size_t columns) {
  g_drawn = columns;
}

bool StdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

bool EnableColourEscapes(bool stdout_stream) {
  return ::isatty(stdout_stream ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace tarnwick::platform
