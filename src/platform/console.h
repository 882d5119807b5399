#pragma once

namespace tarnwick::platform {

// What the process's console says about how it was started.
struct ConsoleFacts {
  // This process is the only one attached to its console: Windows made the
  // console for this program alone and closes it when the program ends. That
  // happens when a person starts it from Explorer, and also when a program
  // without a console of its own starts it.
  bool alone = false;
  // The standard streams are that console, not redirected.
  bool stdin_is_console = false;
  bool stdout_is_console = false;
  bool stderr_is_console = false;
};

// The facts for this process; all false on systems without consoles.
ConsoleFacts CurrentConsole();

// Waits until a key is pressed on the console; returns at once without one.
void WaitForKeyPress();

}  // namespace tarnwick::platform
