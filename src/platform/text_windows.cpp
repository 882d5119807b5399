/*
 * Converts text between UTF-8, UTF-16 and Windows code pages, and turns system error codes into
 * messages. Each conversion calls the API twice, first to measure and then to fill a string of
 * that size. Code-page text goes through UTF-16 to UTF-8, and a conversion that cannot be measured
 * yields an empty string.
 */
#include "platform/text_windows.h"

#include <climits>

#include "base/text.h"

namespace tarnwick::platform::win {

std::wstring Widen(std::string_view utf8) {
  // The API takes an int length and fails on 0, so both ends are turned away before the cast.
  if (utf8.empty() || utf8.size() > INT_MAX) {
    return {};
  }
  int len = static_cast<int>(utf8.size());
  // Without MB_ERR_INVALID_CHARS invalid bytes turn into U+FFFD instead of
  // failing the whole conversion.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) {
    return {};
  }
  int len = static_cast<int>(wide.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::string FromCodePage(UINT code_page, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) {
    return {};
  }
  int len = static_cast<int>(bytes.size());
  int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) {
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), len, wide.data(), n);
  return Narrow(wide);
}

std::string ConsoleOutputToUTF8(std::string_view output) {
  if (IsValidUTF8(output, CutEnd::kValid)) {
    return std::string(output);
  }
  // Line by line: a script may run programs that write UTF-8 beside ones
  // that write in the OEM code page.
  const UINT oem = ::GetOEMCP();
  std::string out;
  // Only a first guess: one OEM byte can become two or three in UTF-8, and the string grows if
  // needed.
  out.reserve(output.size() + output.size() / 2);
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end == std::string_view::npos ? end : end + 1);
    // For "a\nb" the lines are "a\n" and "b". Only the last can be cut off by the end of the
    // output, so only it is checked with kValid.
    bool last = line.size() == output.size();
    if (IsValidUTF8(line, last ? CutEnd::kValid : CutEnd::kInvalid)) {
      out += line;
    } else {
      out += FromCodePage(oem, line);
    }
    output.remove_prefix(line.size());
  }
  return out;
}

std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // Network errors (WinHTTP's 12xxx) live in winhttp.dll's message table.
  HMODULE from = nullptr;
  if (code >= 12000 && code < 12200) {
    // Only looks for a copy already loaded; without one, the system table alone is searched.
    from = ::GetModuleHandleW(L"winhttp.dll");
    if (from != nullptr) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  DWORD n = ::FormatMessageW(flags, from, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    // Without an English text, language 0 lets the system choose one it has.
    n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = Narrow(std::wstring_view(buf, n));
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buf, which is ours to free with
  // LocalFree.
  if (buf != nullptr) {
    ::LocalFree(buf);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  // Callers get a non-empty text even for a code without a message.
  if (text.empty()) {
    text = "error " + std::to_string(code);
  }
  return text;
}

}  // namespace tarnwick::platform::win
