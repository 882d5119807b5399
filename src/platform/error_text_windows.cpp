/*
 * Turns a Windows error code into one trimmed line by asking FormatMessageW for English text, then
 * for text in whatever language it finds, and falling back to the bare number.
 */
#include "platform/error_text_windows.h"

#include "platform/utf16_windows.h"

namespace tarnwick::platform::win {

std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // Network errors (WinHTTP's 12xxx) live in winhttp.dll's message table.
  HMODULE from = nullptr;
  if (code >= 12000 && code < 12200) {
    // This finds the module only if it is already loaded and takes no reference, so there is
    // nothing to free; without it the system table alone is searched.
    from = ::GetModuleHandleW(L"winhttp.dll");
    if (from != nullptr) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
  }
  DWORD n = ::FormatMessageW(flags, from, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    // Language 0 lets the system choose, for machines that lack the English messages.
    n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = Narrow(std::wstring_view(buf, n));
  }
  // The system allocated this buffer itself, so it has to go back through LocalFree.
  if (buf != nullptr) {
    ::LocalFree(buf);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  if (text.empty()) {
    text = "error " + std::to_string(code);
  }
  return text;
}

}  // namespace tarnwick::platform::win
