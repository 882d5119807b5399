#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/unique_handle_windows.h"

namespace tarnwick::platform::win {

// The command line that Launch gives `program` (as FindProgram found it)
// with the arguments `argv[1..]`.
std::wstring LaunchCommandLine(const std::wstring& program, const std::vector<std::string>& argv);

// What Launch hands the new process: its standard streams (inheritable
// handles; the same handle may stand for several) and its creation flags
// besides EXTENDED_STARTUPINFO_PRESENT and CREATE_UNICODE_ENVIRONMENT.
struct LaunchStreams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// A process that Launch started.
struct Launched {
  UniqueHandle process;
  UniqueHandle thread;
};

// Starts `program` with the command line LaunchCommandLine makes, our
// environment and working directory, and `streams` as its standard streams.
// Only these handles are handed down, none other that happens to be
// inheritable. Returns the system's error code when it cannot start.
std::expected<Launched, DWORD> Launch(const std::wstring& program,
                                      const std::vector<std::string>& argv,
                                      const LaunchStreams& streams, DWORD flags);

}  // namespace tarnwick::platform::win
