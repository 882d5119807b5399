#pragma once

// Writing and reading a Windows command line. Text only, no call to the system, so it is
// built and tested everywhere; the Windows platform files use it to start
// programs.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::win {

// Appends `arg` to `command_line` as one argument, quoted so that
// CommandLineToArgvW and the C runtime read it back unchanged: inside double
// quotes, backslashes before a quote are doubled and the quote escaped. A
// separating blank goes first when `command_line` is not empty.
void AppendQuotedArg(std::wstring& command_line, std::wstring_view arg);

// The arguments of `command_line` after the program's name, read the way
// CommandLineToArgvW reads them (so the program needs no shell32.dll):
// - The program's name runs to the first blank (space or tab), or, when it
//   begins with a double quote, to the next one; backslashes are plain there.
// - Blanks outside double quotes separate the other arguments.
// - 2n backslashes before a double quote are n backslashes, and the quote
//   opens or closes a quoted part; 2n+1 are n backslashes and a literal
//   quote; other backslashes are themselves.
// - Of a run of double quotes that follows, every third is a literal quote,
//   and the run leaves the quoted part closed when it ends on the second:
//   `"a""b"` is `a"b`, `"""a"""` is `"a"`.
std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);

// `utf8` as UTF-16, as a Windows program receives it, for measuring command
// lines on any system (the Windows platform files convert with Widen);
// invalid bytes become U+FFFD.
std::wstring Utf16(std::string_view utf8);

}  // namespace tarnwick::platform::win
