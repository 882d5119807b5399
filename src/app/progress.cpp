#include "app/progress.h"

#include <algorithm>
#include <optional>

#include "base/terminal_text.h"
#include "platform/env.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::app {
namespace {

// Long task codes are cut even on a wide terminal, to keep the line short.
constexpr std::size_t kMaxTaskColumns = 32;

// The width assumed when the terminal does not say.
constexpr std::size_t kDefaultColumns = 80;

// `text` cut to at most `columns` columns and marked with "..." when it had
// to be cut; nothing fits in fewer than four.
std::string Shorten(std::string_view text, std::size_t columns) {
  if (DisplayColumns(text) <= columns) {
    return std::string(text);
  }
  if (columns < 4) {
    return "";
  }
  return std::string(CutToColumns(text, columns - 3)) + "...";
}

// The task code as it may go to a terminal: control characters are shown as
// escapes, and a long code is cut.
std::string Printable(std::string_view code) {
  TerminalSafeFilter filter;
  std::string out = filter.Feed(code);
  out += filter.Flush();
  for (char& c : out) {
    if (c == '\n' || c == '\t') {
      c = ' ';  // the status line stays one line
    }
  }
  return Shorten(out, kMaxTaskColumns);
}

bool ShowsProgress(const Writer& errOut) {
  if (&errOut != &platform::Stderr() || !platform::StderrIsTerminal()) {
    return false;
  }
  auto term = platform::GetEnv("TERM");
  return !(term && *term == "dumb");
}

}  // namespace

TerminalProgress::TerminalProgress(std::string_view command, Writer& errOut)
    : command_(command), start_(std::chrono::steady_clock::now()) {
  if (ShowsProgress(errOut)) {
    // The line redraws itself with carriage returns, which the filtered
    // stream would show as escapes; the task code in it is made safe here.
    out_ = &platform::StderrRaw();
    eraser_ = std::make_unique<platform::StatusLineEraser>();
  }
}

TerminalProgress::~TerminalProgress() {
  Stop();
}

RunProgressFn TerminalProgress::callback() {
  if (!enabled()) {
    return {};
  }
  return [this](const RunProgress& p) { Update(p); };
}

std::string TerminalProgress::Line(std::string_view command, const RunProgress& p,
                                   std::chrono::seconds elapsed, std::size_t columns) {
  long long s = elapsed.count();
  std::string seconds = std::to_string(s % 60);
  if (seconds.size() < 2) {
    seconds.insert(0, "0");
  }
  const std::string count = std::to_string(p.done) + "/" + std::to_string(p.total);
  const std::string clock = std::to_string(s / 60) + ":" + seconds;
  const std::string task = Printable(p.task);
  // A line as wide as the terminal would wrap, or leave the cursor past its
  // end: at most one column less.
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  auto fits = [&](const std::string& head, const std::string& tail) -> std::optional<std::string> {
    std::size_t fixed = DisplayColumns(head) + DisplayColumns(tail);
    if (fixed + DisplayColumns(task) <= room) {
      return head + task + tail;
    }
    if (fixed + 4 <= room) {
      return head + Shorten(task, room - fixed) + tail;
    }
    return std::nullopt;
  };
  if (auto line = fits(std::string(command) + ": " + count + " done, running ", ", " + clock)) {
    return *line;
  }
  // A narrow terminal gets the short form, and what does not fit is cut.
  const std::string head = std::string(command) + " " + count + " ";
  const std::string tail = " " + clock;
  if (auto line = fits(head, tail)) {
    return *line;
  }
  return std::string(CutToColumns(head + task + tail, room));
}

void TerminalProgress::Update(const RunProgress& p) {
  if (p.task.empty()) {
    Stop();
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) {
    return;
  }
  task_ = std::string(p.task);
  done_ = p.done;
  total_ = p.total;
  DrawLocked();
  if (!running_) {
    running_ = true;
    ticker_ = std::thread([this] { Tick(); });
  }
}

void TerminalProgress::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    wake_.notify_all();
  }
  if (ticker_.joinable()) {
    ticker_.join();
  }
  std::lock_guard<std::mutex> lock(mu_);
  EraseLocked();
}

// Redraws the line once a second, so that the elapsed time moves while a
// long task runs.
void TerminalProgress::Tick() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::seconds(1));
    if (!stopping_) {
      DrawLocked();
    }
  }
}

void TerminalProgress::DrawLocked() {
  auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  // Asked at every redraw, so that a resized window gets a line that fits.
  const std::size_t columns = platform::StderrColumns().value_or(kDefaultColumns);
  std::string line = Line(command_, RunProgress{task_, done_, total_}, elapsed, columns);
  const std::size_t width = DisplayColumns(line);
  // Carriage return, the new line, and blanks over what is left of a longer
  // one, never past the terminal's last column but one; no escape sequences,
  // so that every console understands it.
  std::string frame = "\r" + line;
  const std::size_t cover = std::min(drawn_, columns > 0 ? columns - 1 : 0);
  if (width < cover) {
    frame.append(cover - width, ' ');
    frame.append("\r" + line);
  }
  // Until the frame is out, a signal erases whichever of the two is longer.
  eraser_->SetDrawn(std::max(drawn_, width));
  out_->Write(frame);
  drawn_ = width;
  eraser_->SetDrawn(drawn_);
}

void TerminalProgress::EraseLocked() {
  if (drawn_ == 0) {
    return;
  }
  const std::size_t columns = platform::StderrColumns().value_or(kDefaultColumns);
  const std::size_t cover = std::min(drawn_, columns > 0 ? columns - 1 : 0);
  out_->Write("\r" + std::string(cover, ' ') + "\r");
  drawn_ = 0;
  eraser_->SetDrawn(0);
}

}  // namespace tarnwick::app
