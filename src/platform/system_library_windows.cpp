/*
 * Opens a system DLL and turns symbol lookups into one deferred error: Find records a miss, and
 * Check reports it after the binds.
 */
#include "platform/system_library_windows.h"

#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform::win {

ErrorOr<SystemLibrary> SystemLibrary::Load(const char* name) {
  HMODULE module = ::LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return Fail(std::string("load ") + name + ": " + ErrorText(::GetLastError()));
  }
  return SystemLibrary(name, module);
}

void* SystemLibrary::Find(const char* symbol) {
  void* address = reinterpret_cast<void*>(::GetProcAddress(module_, symbol));
  // Only the first miss is kept; later ones still return nullptr, so Check must pass before bound
  // functions are called.
  if (address == nullptr && missing_.empty()) {
    missing_ = symbol;
  }
  return address;
}

ErrorOr<void> SystemLibrary::Check() const {
  if (!missing_.empty()) {
    return Fail("load " + name_ + ": missing function " + missing_);
  }
  return {};
}

}  // namespace tarnwick::platform::win
