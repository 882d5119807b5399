#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/terminal_text.h"
#include "platform/stdio.h"

namespace tarnwick::platform {
namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override {
    if (failure_) {
      return;  // a stream that failed once gets nothing more: no torn pieces
    }
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {  // EWOULDBLOCK is the same here
        // A non-blocking descriptor handed down to us: wait until it takes
        // more rather than losing the text.
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      if (n <= 0) {
        int err = n < 0 ? errno : EIO;
        failure_ = OutputFailure{err == EPIPE, std::strerror(err)};
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  const std::optional<OutputFailure>& failure() const { return failure_; }

 private:
  int fd_;
  std::optional<OutputFailure> failure_;
};

FdWriter& StdoutWriter() {
  static FdWriter raw(STDOUT_FILENO);
  return raw;
}

// A terminal gets control characters shown as escapes; anything else (a
// pipe, a file) gets every byte exactly as written.
Writer& ForStream(Writer& raw, TerminalSafeWriter& safe, int fd) {
  if (::isatty(fd) == 1) {
    return safe;
  }
  return raw;
}

}  // namespace

Writer& StdoutRaw() {
  return StdoutWriter();
}

Writer& Stdout() {
  static TerminalSafeWriter safe(StdoutRaw());
  static Writer& w = ForStream(StdoutRaw(), safe, STDOUT_FILENO);
  return w;
}

Writer& StderrRaw() {
  static FdWriter raw(STDERR_FILENO);
  return raw;
}

Writer& Stderr() {
  static TerminalSafeWriter safe(StderrRaw());
  static Writer& w = ForStream(StderrRaw(), safe, STDERR_FILENO);
  return w;
}

std::optional<OutputFailure> StdoutFailure() {
  return StdoutWriter().failure();
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace tarnwick::platform
