#pragma once

#include <cstddef>
#include <optional>

namespace tarnwick::platform {

// True when the process's standard error is a terminal (a console on
// Windows), where a line can be redrawn in place.
bool StderrIsTerminal();

// The width in columns of the terminal on standard error, asked anew at each
// call so that a resized window is seen at once; nullopt when standard error
// is no terminal or the terminal does not say.
std::optional<std::size_t> StderrColumns();

// Keeps a status line on standard error from outliving the process: while
// one is alive, a signal that ends the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; Ctrl-C, Ctrl-Break and closing the console on Windows) first
// blanks the line (a carriage return, the columns last reported with
// SetDrawn, at most the terminal's width less one, and a carriage return),
// then lets the process end as it would have. Signals that the process
// ignores stay ignored. One at a time.
class StatusLineEraser {
 public:
  StatusLineEraser();
  ~StatusLineEraser();
  StatusLineEraser(const StatusLineEraser&) = delete;
  StatusLineEraser& operator=(const StatusLineEraser&) = delete;

  // How many columns of the line are on screen now (0 for none). Safe to
  // call from any thread.
  void SetDrawn(std::size_t columns);
};

// True when the process's standard output is a terminal (a console on
// Windows).
bool StdoutIsTerminal();

// Makes the terminal behind standard output (`stdout_stream`) or standard
// error obey colour escapes, and says whether it does. On Windows this
// switches the console to virtual terminal processing for the rest of the
// run; its earlier mode comes back when the process exits. Elsewhere a
// terminal obeys them already.
bool EnableColourEscapes(bool stdout_stream);

}  // namespace tarnwick::platform
