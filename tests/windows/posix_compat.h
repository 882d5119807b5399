#pragma once

// Force-included into every test source of a Windows build: the few POSIX
// calls that tests use to change their own environment, done the Windows
// way. _putenv_s changes the C runtime's copy and the process environment
// that GetEnvironmentVariableW (and so the program) reads; an empty value
// needs SetEnvironmentVariableA, as _putenv_s would remove the variable.

#ifdef __cplusplus
#include <cstdlib>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                       const char* value);

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) {
    return 0;
  }
  if (value[0] == '\0') {
    _putenv_s(name, "");
    return SetEnvironmentVariableA(name, "") ? 0 : -1;
  }
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
