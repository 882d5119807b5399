/*
 * Starts a program with chosen standard streams. Launch builds the command line, gathers the
 * distinct stream handles into an attribute list and gives both to CreateProcessW. The list refers
 * to the handle array, so both live in Launch until that call returns.
 */
#include "platform/launch_windows.h"

#include <algorithm>

#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"

namespace tarnwick::platform::win {

std::wstring LaunchCommandLine(const std::wstring& program, const std::vector<std::string>& argv) {
  std::wstring cmd;
  AppendQuotedArg(cmd, program);
  // Starts at 1 because the program path already stands in the place of argv[0].
  for (std::size_t i = 1; i < argv.size(); ++i) {
    AppendQuotedArg(cmd, Widen(argv[i]));
  }
  return cmd;
}

std::expected<Launched, DWORD> Launch(const std::wstring& program,
                                      const std::vector<std::string>& argv,
                                      const LaunchStreams& streams, DWORD flags) {
  std::wstring cmd = LaunchCommandLine(program, argv);
  // Each handle once in the list of those handed down.
  HANDLE inherited[3];
  DWORD count = 0;
  for (HANDLE h : {streams.input, streams.output, streams.error}) {
    // With input A and both output and error B, count ends at 2 and the third slot stays unset, so
    // only the first count entries may be read.
    if (std::find(inherited, inherited + count, h) == inherited + count) {
      inherited[count++] = h;
    }
  }
  // The first call fails by design and only stores the needed byte count in size.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return std::unexpected(::GetLastError());
  }
  BOOL ok = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        static_cast<void*>(inherited), count * sizeof(HANDLE),
                                        nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams.input;
  si.StartupInfo.hStdOutput = streams.output;
  si.StartupInfo.hStdError = streams.error;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  ok = ok && ::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                              flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                              nullptr, nullptr, &si.StartupInfo, &pi);
  // Read before the cleanup can overwrite it. If the attribute update failed, CreateProcessW was
  // skipped and this is still the update's error.
  DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    return std::unexpected(err);
  }
  return Launched{UniqueHandle(pi.hProcess), UniqueHandle(pi.hThread)};
}

}  // namespace tarnwick::platform::win
