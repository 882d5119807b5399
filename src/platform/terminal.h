#pragma once

namespace tarnwick::platform {

// True when the process's standard error is a terminal (a console on
// Windows), where a line can be redrawn in place.
bool StderrIsTerminal();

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
