#pragma once

namespace tarnwick::platform {

// True when this process is the only one attached to its console: Windows
// made the console for this program alone, as it does when a person starts
// it from Explorer, and closes it when the program ends. False where a shell
// shares the console, without a console, and on systems without consoles.
bool AloneOnConsole();

// Waits until a key is pressed on the console; returns at once without one.
void WaitForKeyPress();

}  // namespace tarnwick::platform
