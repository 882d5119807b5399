#include <windows.h>

#include "platform/machine_facts.h"
#include "platform/search_path_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

std::optional<std::string> FindOnSearchPath(std::string_view name) {
  auto found = win::FindProgram(name);
  if (!found) {
    return std::nullopt;
  }
  return win::Narrow(*found);
}

std::optional<int> FilePermissions(const std::string&) {
  return std::nullopt;  // access is governed by the file's access control list
}

std::string SystemDescription() {
  // GetVersionEx answers what the manifest declares; ntdll tells the truth.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Through void (*)(), which g++ lets become any function type without
  // -Wcast-function-type.
  auto get = ntdll == nullptr ? nullptr
                              : reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(
                                    ::GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (get == nullptr || get(&v) != 0) {
    return "Windows";
  }
  return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
         "." + std::to_string(v.dwBuildNumber);
}

}  // namespace tarnwick::platform
