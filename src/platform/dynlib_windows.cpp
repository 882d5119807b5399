/*
 * Loads a DLL with a restricted search and wraps its module handle in an owning object. Open
 * creates the owner, moves pass the handle on and leave null behind, and Symbol looks up exports
 * while it is held. Destroying or overwriting an owner whose handle is not null frees the module.
 */
#include <windows.h>

#include <utility>

#include "platform/dynlib.h"
#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

ErrorOr<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  // A bare name is searched in the system folders only (and the folders
  // added for this process), never in the working directory.
  DWORD flags = name.find_first_of("\\/") == std::string::npos
                    ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                    : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  HMODULE h = ::LoadLibraryExW(win::Widen(name).c_str(), nullptr, flags);
  if (h == nullptr) {
    return Fail("load " + name + ": " + win::ErrorText(::GetLastError()));
  }
  return DynamicLibrary(reinterpret_cast<void*>(h));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this test a self-move would free the module and then keep the stale handle.
  if (this != &other) {
    if (handle_ != nullptr) {
      ::FreeLibrary(static_cast<HMODULE>(handle_));
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
  }
}

void* DynamicLibrary::Symbol(const char* name) const {
  // A null handle means the object was moved from; the symbol is then reported as absent without
  // asking the system.
  return handle_ == nullptr
             ? nullptr
             : reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace tarnwick::platform
