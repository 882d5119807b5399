/*
 * Builds a Windows command line one argument at a time and splits one back into the arguments
 * after the program's name. Both directions count the backslashes just passed, because their
 * meaning depends on whether a double quote follows. A change to the quoting in one must be
 * matched by the other.
 */
#include "platform/windows_command_line.h"

#include "base/text.h"

namespace tarnwick::platform::win {

void AppendQuotedArg(std::wstring& command_line, std::wstring_view arg) {
  if (!command_line.empty()) {
    command_line += L' ';
  }
  // Backslashes alone need no quotes, as they are plain unless a double quote follows. An empty
  // argument does need them, or it would vanish.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    command_line += arg;
    return;
  }
  command_line += L'"';
  // Backslashes are held back until the next character decides how many to write: `C:\a b\`
  // becomes `"C:\a b\\"`.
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

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view cmd) {
  std::size_t i = 0;
  // The program's name.
  if (i < cmd.size() && cmd[i] == L'"') {
    std::size_t close = cmd.find(L'"', 1);
    i = close == std::wstring_view::npos ? cmd.size() : close + 1;
  } else {
    while (i < cmd.size() && !IsBlank(cmd[i])) {
      ++i;
    }
  }
  std::vector<std::wstring> args;
  while (i < cmd.size() && IsBlank(cmd[i])) {
    ++i;
  }
  if (i >= cmd.size()) {
    return args;
  }
  std::wstring arg;
  std::size_t backslashes = 0;  // just before cmd[i], already in `arg`
  int quotes = 0;               // 0: outside a quoted part
  while (i < cmd.size()) {
    wchar_t c = cmd[i];
    if (IsBlank(c) && quotes == 0) {
      args.push_back(std::move(arg));
      arg.clear();
      backslashes = 0;
      while (i < cmd.size() && IsBlank(cmd[i])) {
        ++i;
      }
      if (i >= cmd.size()) {
        return args;
      }
    } else if (c == L'\\') {
      arg += c;
      ++backslashes;
      ++i;
    } else if (c == L'"') {
      // Half the backslashes stay; an odd one out makes the quote literal.
      arg.resize(arg.size() - backslashes / 2 - backslashes % 2);
      // An escaped quote leaves `quotes` as it was. A plain one raises it to 1 on opening or 2 on
      // closing, and 2 is reset to 0 after the run.
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        arg += L'"';
      }
      backslashes = 0;
      ++i;
      for (; i < cmd.size() && cmd[i] == L'"'; ++i) {
        if (++quotes == 3) {
          arg += L'"';
          quotes = 0;
        }
      }
      if (quotes == 2) {
        quotes = 0;
      }
    } else {
      arg += c;
      backslashes = 0;
      ++i;
    }
  }
  // Trailing blanks have already returned above, so this argument is a real one, even if empty
  // (`""`) or never closed.
  args.push_back(std::move(arg));
  return args;
}

std::wstring Utf16(std::string_view utf8) {
  std::wstring out;
  while (!utf8.empty()) {
    auto r = DecodeRune(utf8);
    char32_t c = r ? r->value : U'\uFFFD';
    utf8.remove_prefix(r ? r->size : 1);
    // U+1F600 leaves 0xF600 after the subtraction, giving the pair 0xD83D 0xDE00.
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

}  // namespace tarnwick::platform::win
