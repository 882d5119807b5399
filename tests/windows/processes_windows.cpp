/*
 * Takes a snapshot of the system's processes and searches their command lines for a substring,
 * stopping at the first match. Each line is reached through pointers valid only in the other
 * process: its PEB, then its parameters, then the text buffer. A process that cannot be opened or
 * read yields an empty line, which no non-empty needle matches.
 */
#include <windows.h>
// winternl.h and tlhelp32.h need the types of windows.h first.
#include <tlhelp32.h>
#include <winternl.h>

#include <string>

#include "windows/processes.h"

namespace tarnwick::testing {
namespace {

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  // OpenProcess fails with null, CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE, so neither
  // value is closed.
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
    }
  }
  // A copy would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A partial copy counts as failure, so callers never use a half-filled structure.
bool Read(HANDLE process, const void* at, void* into, SIZE_T size) {
  SIZE_T got = 0;
  return ::ReadProcessMemory(process, at, into, size, &got) && got == size;
}

// The command line of a running process, read from its process parameters;
// empty when it has ended or cannot be read.
std::wstring CommandLineOf(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  DWORD code = 0;
  // An ended process can still be opened while handles to it remain; its exit code tells it apart.
  if (process.h == nullptr || !::GetExitCodeProcess(process.h, &code) || code != STILL_ACTIVE) {
    return {};
  }
  PROCESS_BASIC_INFORMATION basic{};
  if (::NtQueryInformationProcess(process.h, ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) != 0) {
    return {};
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  if (!Read(process.h, basic.PebBaseAddress, &peb, sizeof peb) ||
      !Read(process.h, peb.ProcessParameters, &params, sizeof params)) {
    return {};
  }
  // Length counts bytes, without a terminator: 20 bytes make 10 characters.
  std::wstring line(params.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!line.empty() &&
      !Read(process.h, params.CommandLine.Buffer, line.data(), line.size() * sizeof(wchar_t))) {
    return {};
  }
  return line;
}

}  // namespace

bool ProcessWithArgsRunning(const std::string& needle) {
  std::wstring wneedle(needle.begin(), needle.end());  // the tests' needles are ASCII
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.h == INVALID_HANDLE_VALUE) {
    return false;
  }
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.h, &entry); more;
       more = ::Process32NextW(snapshot.h, &entry)) {
    if (entry.th32ProcessID != ::GetCurrentProcessId() &&
        CommandLineOf(entry.th32ProcessID).find(wneedle) != std::wstring::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick::testing
