#include "platform/windows_command_line.h"

namespace tarnwick::platform::win {

void AppendQuotedArg(std::wstring& command_line, std::wstring_view arg) {
  if (!command_line.empty()) {
    command_line += L' ';
  }
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line += arg;
    return;
  }
  command_line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // The backslashes before a quote are doubled, and one more escapes it.
      command_line.append(backslashes * 2 + 1, L'\\');
    } else {
      command_line.append(backslashes, L'\\');
    }
    backslashes = 0;
    command_line += c;
  }
  // Before the closing quote backslashes are doubled too.
  command_line.append(backslashes * 2, L'\\');
  command_line += L'"';
}

}  // namespace tarnwick::platform::win
