#include "app/progress.h"

#include "base/terminal_text.h"
#include "platform/env.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::app {
namespace {

// Long task codes are cut so that the line fits a narrow terminal: a line
// that wraps cannot be redrawn in place.
constexpr std::size_t kMaxTaskColumns = 32;

// The task code as it may go to a terminal: control characters are shown as
// escapes, and a long code is cut (at the start of a UTF-8 sequence) and
// marked with "...".
std::string Printable(std::string_view code) {
  TerminalSafeFilter filter;
  std::string out = filter.Feed(code);
  out += filter.Flush();
  for (char& c : out) {
    if (c == '\n' || c == '\t') {
      c = ' ';  // the status line stays one line
    }
  }
  if (out.size() > kMaxTaskColumns) {
    std::size_t cut = kMaxTaskColumns - 3;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.resize(cut);
    out += "...";
  }
  return out;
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
                                   std::chrono::seconds elapsed) {
  long long s = elapsed.count();
  std::string seconds = std::to_string(s % 60);
  if (seconds.size() < 2) {
    seconds.insert(0, "0");
  }
  return std::string(command) + ": " + std::to_string(p.done) + "/" + std::to_string(p.total) +
         " done, running " + Printable(p.task) + ", " + std::to_string(s / 60) + ":" + seconds;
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
  std::string line = Line(command_, RunProgress{task_, done_, total_}, elapsed);
  // Carriage return, the new line, and blanks over what is left of a longer
  // one; no escape sequences, so that every console understands it.
  std::string frame = "\r" + line;
  if (line.size() < drawn_) {
    frame.append(drawn_ - line.size(), ' ');
    frame.append("\r" + line);
  }
  drawn_ = line.size();
  out_->Write(frame);
}

void TerminalProgress::EraseLocked() {
  if (drawn_ == 0) {
    return;
  }
  out_->Write("\r" + std::string(drawn_, ' ') + "\r");
  drawn_ = 0;
}

}  // namespace tarnwick::app
