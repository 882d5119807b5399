#pragma once

// Helpers shared by the Windows platform files only: Windows speaks UTF-16,
// the rest of the program UTF-8.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/windows_command_line.h"

namespace tarnwick::platform::win {

// `utf8` as UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);

// `wide` as UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// Bytes in code page `code_page` (e.g. GetOEMCP()) as UTF-8.
std::string FromCodePage(UINT code_page, std::string_view bytes);

// What a console program wrote, as UTF-8. Windows PowerShell 5.1, like most
// console programs, writes to a pipe in the OEM code page, not in UTF-8: each
// line that is not valid UTF-8 is decoded from the OEM code page (GetOEMCP);
// valid UTF-8 is kept as it is, so that programs that do write UTF-8 come
// through unchanged. The last line may end in a character cut short.
std::string ConsoleOutputToUTF8(std::string_view output);

// The system's message for error `code`, without the trailing line break,
// e.g. "The system cannot find the file specified.". Unknown codes read
// "error N".
std::string ErrorText(DWORD code);

// The program `name` as CreateProcessW should start it: a name with a
// directory part is taken as it is (".exe" added when it has no extension);
// a bare name is looked for in the directories of PATH, trying ".com" and
// ".exe" (or the name itself when it has one of these extensions). Relative
// PATH entries and the working directory are never searched, so a program
// dropped into the current directory cannot stand in for a system one.
// nullopt when nothing is found.
std::optional<std::wstring> FindProgram(std::string_view name);

// Closes a kernel handle when it goes out of scope. Both null and
// INVALID_HANDLE_VALUE mean "no handle".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) {
      ::CloseHandle(h_);
    }
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tarnwick::platform::win
