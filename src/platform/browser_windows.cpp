#include <windows.h>

#include "base/text.h"
#include "platform/browser.h"
#include "platform/text_windows.h"

namespace tarnwick::platform {

ErrorOr<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return Fail("start: no program given");
  }
  auto program = win::FindProgram(argv[0]);
  if (!program) {
    return Fail("exec: " + Quote(argv[0]) + ": executable file not found in %PATH%");
  }
  std::wstring cmd;
  win::AppendQuotedArg(cmd, *program);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    win::AppendQuotedArg(cmd, win::Widen(argv[i]));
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
  HANDLE inherited[1] = {null_dev.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return Fail("start " + argv[0] + ": " + win::ErrorText(::GetLastError()));
  }
  BOOL ok = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        static_cast<void*>(inherited), sizeof inherited, nullptr,
                                        nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_dev.get();
  si.StartupInfo.hStdOutput = null_dev.get();
  si.StartupInfo.hStdError = null_dev.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  ok = ok && ::CreateProcessW(program->c_str(), cmd.data(), nullptr, nullptr, TRUE,
                              DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP |
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                              nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    return Fail("start " + argv[0] + ": " + win::ErrorText(err));
  }
  // Not waited for: the handles go, the program runs on.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

ErrorOr<void> openURL(std::string_view u) {
  // The URL is one argument of its own, never parsed by a shell.
  return StartDetached({"rundll32", "url.dll,FileProtocolHandler", std::string(u)});
}

}  // namespace tarnwick::platform
