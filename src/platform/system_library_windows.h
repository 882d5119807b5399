#pragma once

// DLLs that come with Windows, loaded at first use from the system folder
// alone. The program imports only KERNEL32 and the C runtime, which Windows
// always takes from the system folder; every other DLL is opened here, so a
// DLL of the same name in the program's folder (a Downloads folder holds
// whatever a browser saved there) or in the working directory is never
// loaded.

#include <windows.h>

#include <string>

#include "base/error.h"

namespace tarnwick::platform::win {

// One system DLL and the functions looked up in it. The DLL stays loaded for
// the life of the process.
class SystemLibrary {
 public:
  // Loads `name` (e.g. "winhttp.dll") from the system folder only. Fails
  // with "load NAME: <reason>".
  static ErrorOr<SystemLibrary> Load(const char* name);

  // Sets `fn` to the DLL's function `symbol` (nullptr when it has none).
  template <class Fn>
  SystemLibrary& Bind(Fn*& fn, const char* symbol) {
    fn = reinterpret_cast<Fn*>(Find(symbol));
    return *this;
  }

  // Fails with "load NAME: missing function SYMBOL" naming the first function
  // that a Bind did not find, so that a missing one is reported when the
  // DLL is first used rather than as a crash at the call.
  ErrorOr<void> Check() const;

 private:
  SystemLibrary(std::string name, HMODULE module) : name_(std::move(name)), module_(module) {}
  void* Find(const char* symbol);

  std::string name_;
  HMODULE module_;
  std::string missing_;
};

}  // namespace tarnwick::platform::win
