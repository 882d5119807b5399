#include "platform/utf16_windows.h"

#include <climits>

#include "base/text.h"

namespace tarnwick::platform::win {
namespace {

// `bytes` in `code_page` as UTF-16. Without MB_ERR_INVALID_CHARS invalid
// bytes turn into U+FFFD instead of failing the whole conversion.
std::wstring ToWide(UINT code_page, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) {
    return {};
  }
  int len = static_cast<int>(bytes.size());
  int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), len, out.data(), n);
  return out;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  return ToWide(CP_UTF8, utf8);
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
  return Narrow(ToWide(code_page, bytes));
}

std::string ConsoleOutputToUTF8(std::string_view output) {
  if (IsValidUTF8(output, CutEnd::kValid)) {
    return std::string(output);
  }
  // Line by line: a script may run programs that write UTF-8 beside ones
  // that write in the OEM code page.
  const UINT oem = ::GetOEMCP();
  std::string out;
  out.reserve(output.size() + output.size() / 2);
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end == std::string_view::npos ? end : end + 1);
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

}  // namespace tarnwick::platform::win
