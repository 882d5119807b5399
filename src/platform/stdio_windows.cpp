#include <windows.h>

#include <climits>
#include <optional>

#include "base/terminal_text.h"
#include "platform/error_text_windows.h"
#include "platform/stdio.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"

namespace tarnwick::platform {
namespace {

// Writes bytes to a standard handle exactly as given: no text-mode
// translation, so every line ends in a single line feed as on every other
// system. A console gets the text as UTF-16 (WriteConsoleW), which shows
// UTF-8 correctly whatever the console's code page.
class HandleWriter final : public Writer {
 public:
  enum class Console { kShowControls, kRaw };
  explicit HandleWriter(DWORD which, Console console = Console::kShowControls)
      : which_(which), console_(console) {}

  void Write(std::string_view bytes) override {
    if (failure_) {
      return;  // a stream that failed once gets nothing more: no torn pieces
    }
    HANDLE h = ::GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      return;  // no such stream: output is dropped, as failures are ignored
    }
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
      // Control characters are shown, not obeyed, on a console.
      WriteConsole(h, console_ == Console::kRaw ? std::string(bytes) : safe_.Feed(bytes));
      return;
    }
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      DWORD done = 0;
      if (!::WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) {
        Fail(done == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError());
        return;
      }
      bytes.remove_prefix(done);
    }
  }

  const std::optional<OutputFailure>& failure() const { return failure_; }

 private:
  // A piece may end inside a UTF-8 sequence; its first bytes wait for the
  // rest, which comes with the next piece.
  void WriteConsole(HANDLE h, std::string_view bytes) {
    pending_.append(bytes);
    std::size_t complete = CompletePrefix(pending_);
    std::wstring wide = win::Widen(std::string_view(pending_).substr(0, complete));
    pending_.erase(0, complete);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      DWORD done = 0;
      if (!::WriteConsoleW(h, rest.data(), chunk, &done, nullptr) || done == 0) {
        Fail(::GetLastError());
        return;
      }
      rest.remove_prefix(done);
    }
  }

  // The length of `s` without an unfinished UTF-8 sequence at its end.
  static std::size_t CompletePrefix(const std::string& s) {
    std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
      unsigned char c = static_cast<unsigned char>(s[n - back]);
      if ((c & 0xC0) == 0x80) {
        continue;  // a continuation byte: look further back for the lead
      }
      std::size_t need = (c & 0xE0) == 0xC0   ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 1;
      return need > back ? n - back : n;
    }
    return n;
  }

  void Fail(DWORD code) {
    // A pipe whose reader has gone answers "the pipe is being closed"
    // (ERROR_NO_DATA) or "the pipe has been ended" (ERROR_BROKEN_PIPE).
    failure_ =
        OutputFailure{code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE, win::ErrorText(code)};
  }

  DWORD which_;
  Console console_;
  std::optional<OutputFailure> failure_;
  std::string pending_;
  TerminalSafeFilter safe_;
};

}  // namespace

namespace {

HandleWriter& StdoutWriter() {
  static HandleWriter w(STD_OUTPUT_HANDLE);
  return w;
}

}  // namespace

Writer& Stdout() {
  return StdoutWriter();
}

Writer& Stderr() {
  static HandleWriter w(STD_ERROR_HANDLE);
  return w;
}

Writer& StdoutRaw() {
  static HandleWriter w(STD_OUTPUT_HANDLE, HandleWriter::Console::kRaw);
  return w;
}

Writer& StderrRaw() {
  static HandleWriter w(STD_ERROR_HANDLE, HandleWriter::Console::kRaw);
  return w;
}

std::optional<OutputFailure> StdoutFailure() {
  return StdoutWriter().failure();
}

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's argv is in the ANSI code page and loses characters
  // outside it; the UTF-16 command line has them all.
  std::vector<std::string> args;
  for (const std::wstring& arg : win::SplitCommandLine(::GetCommandLineW())) {
    args.push_back(win::Narrow(arg));
  }
  return args;
}

}  // namespace tarnwick::platform
