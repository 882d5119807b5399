#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/io.h"
#include "platform/terminal.h"

namespace tarnwick::app {

// Where a check run stands: `task` is the code of the task that starts now
// (empty once every task ran), `done` how many tasks have finished, `total`
// how many the run has.
struct RunProgress {
  std::string_view task;
  std::size_t done = 0;
  std::size_t total = 0;
};

// Told by the runner before each task starts and once after the last.
using RunProgressFn = std::function<void(const RunProgress&)>;

// One status line on standard error while a check run works, for example
// "check: 1/4 done, running file-exists, 0:07", redrawn in place as tasks
// start and every second, and erased when the run ends or the object goes
// away. It shows only when `errOut` is the process's standard error, that is
// a terminal, and TERM is not "dumb"; otherwise it writes nothing at all.
// The line never reaches the terminal's last column, whose width is asked
// at every redraw, so it never wraps, also after a resize; and a signal that
// ends the process (Ctrl-C) erases it first.
class TerminalProgress {
 public:
  TerminalProgress(std::string_view command, Writer& errOut);
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool enabled() const { return out_ != nullptr; }

  // The callback for the runner; empty when the line is not shown.
  RunProgressFn callback();

  // The line for a state of the run after `elapsed`, on a terminal
  // `columns` wide: at most `columns` - 1 columns. Where the whole line does
  // not fit, the task code is cut first, then a short form ("check 1/4
  // file-exists 0:07") is used, and that is cut as a last resort.
  static std::string Line(std::string_view command, const RunProgress& p,
                          std::chrono::seconds elapsed, std::size_t columns);

 private:
  void Update(const RunProgress& p);
  void Stop();
  void DrawLocked();
  void EraseLocked();
  void Tick();

  Writer* out_ = nullptr;
  std::unique_ptr<platform::StatusLineEraser> eraser_;  // while the line may show
  std::string command_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string task_;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  std::size_t drawn_ = 0;  // columns of the line on screen
  bool running_ = false;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace tarnwick::app
