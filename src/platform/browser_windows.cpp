#include <windows.h>

#include "base/text.h"
#include "platform/browser.h"
#include "platform/error_text_windows.h"
#include "platform/launch_windows.h"
#include "platform/search_path_windows.h"

namespace tarnwick::platform {

ErrorOr<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return Fail("start: no program given");
  }
  auto program = win::FindProgram(argv[0]);
  if (!program) {
    return Fail("exec: " + Quote(argv[0]) + ": executable file not found in %PATH%");
  }
  // Standard streams on NUL and no other handle handed down; no console of
  // ours, no process group of ours, so neither our Ctrl-C nor our exit
  // reaches it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::UniqueHandle null_dev(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                           OPEN_EXISTING, 0, nullptr));
  if (!null_dev) {
    return Fail("open NUL: " + win::ErrorText(::GetLastError()));
  }
  auto launched = win::Launch(*program, argv, {null_dev.get(), null_dev.get(), null_dev.get()},
                              DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  if (!launched) {
    return Fail("start " + argv[0] + ": " + win::ErrorText(launched.error()));
  }
  // Not waited for: the handles go, the program runs on.
  return {};
}

ErrorOr<void> openURL(std::string_view u) {
  // The URL is one argument of its own, never parsed by a shell.
  return StartDetached({"rundll32", "url.dll,FileProtocolHandler", std::string(u)});
}

}  // namespace tarnwick::platform
