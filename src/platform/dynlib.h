#pragma once

#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// A shared library loaded at run time. Move-only; the library is unloaded when
// its owner is destroyed, so symbols found through it must not outlive it.
class DynamicLibrary {
 public:
  // Loads `name` (a file name searched for the platform's usual way, or a
  // path). Fails with "load NAME: <reason>". Its functions may be bound at
  // their first call: look up every symbol you need with Symbol before use.
  static ErrorOr<DynamicLibrary> Open(const std::string& name);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of the exported symbol `name`, or nullptr when the library
  // has none.
  void* Symbol(const char* name) const;

  // The address of `name` as a function pointer of type `Fn`, or nullptr.
  template <class Fn>
  Fn Function(const char* name) const {
    return reinterpret_cast<Fn>(Symbol(name));
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}

  void* handle_ = nullptr;
};

}  // namespace tarnwick::platform
