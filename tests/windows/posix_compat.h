#pragma once

// Force-included into every test source of a Windows build: the few POSIX
// calls that tests use to change their own environment, done the Windows
// way. _putenv_s changes the C runtime's copy and the process environment
// that GetEnvironmentVariableW (and so the program) reads; an empty value
// needs SetEnvironmentVariableA, as _putenv_s would remove the variable.
// Tests written for POSIX point HOME at a temporary home directory; Windows
// takes the home directory from USERPROFILE, so HOME is mirrored there.

#ifdef __cplusplus
#include <cstdlib>
#include <string_view>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                       const char* value);

inline int tw_set_one_env(const char* name, const char* value) {
  // An empty value would make _putenv_s remove the variable.
  if (value[0] != '\0') {
    _putenv_s(name, value);
  } else {
    _putenv_s(name, "");
  }
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) {
    return 0;
  }
  if (std::string_view(name) == "HOME") {
    tw_set_one_env("USERPROFILE", value);
  }
  return tw_set_one_env(name, value);
}

inline int unsetenv(const char* name) {
  if (std::string_view(name) == "HOME") {
    _putenv_s("USERPROFILE", "");
    SetEnvironmentVariableA("USERPROFILE", nullptr);
  }
  _putenv_s(name, "");
  return SetEnvironmentVariableA(name, nullptr) ? 0 : -1;
}
#endif
