#include <dlfcn.h>

#include <utility>

#include "platform/dynlib.h"

namespace tarnwick::platform {

ErrorOr<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so
  // loading it cannot change which definitions the rest of the process uses.
  // RTLD_LAZY binds each function of the library (and of the libraries it
  // needs) at its first call instead of all of them now: a request uses a
  // small part of them. The caller looks up the symbols it needs at once
  // (Symbol), so that a missing one is still found here and not at a call.
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Fail("load " + name + ": " + (reason != nullptr ? reason : "unknown error"));
  }
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) {
      ::dlclose(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
  }
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) {
    return nullptr;
  }
  return ::dlsym(handle_, name);
}

}  // namespace tarnwick::platform
