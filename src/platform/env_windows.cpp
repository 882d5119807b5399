#include <windows.h>

#include "base/text.h"
#include "platform/env.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  // Names are read as UTF-16 so that values outside the ANSI code page come
  // through intact; a name the system cannot hold is simply unset.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::wstring wname = win::Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // An empty value also reports 0; only a missing variable sets this.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win::Narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was short
  }
}

std::string HomeDir() {
  return GetEnv("USERPROFILE").value_or("");
}

ErrorOr<std::string> UserConfigDir() {
  if (std::string appdata(TrimSpace(GetEnv("APPDATA").value_or(""))); !appdata.empty()) {
    return appdata;
  }
  return Fail("APPDATA is not set");
}

}  // namespace tarnwick::platform
