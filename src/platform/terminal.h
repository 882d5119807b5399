#pragma once

namespace tarnwick::platform {

// True when the process's standard error is a terminal (a console on
// Windows), where a line can be redrawn in place.
bool StderrIsTerminal();

}  // namespace tarnwick::platform
