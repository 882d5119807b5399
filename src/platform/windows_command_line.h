#pragma once

// Writing a Windows command line. Text only, no call to the system, so it is
// built and tested everywhere; the Windows platform files use it to start
// programs.

#include <string>
#include <string_view>

namespace tarnwick::platform::win {

// Appends `arg` to `command_line` as one argument, quoted so that
// CommandLineToArgvW and the C runtime read it back unchanged: inside double
// quotes, backslashes before a quote are doubled and the quote escaped. A
// separating blank goes first when `command_line` is not empty.
void AppendQuotedArg(std::wstring& command_line, std::wstring_view arg);

}  // namespace tarnwick::platform::win
