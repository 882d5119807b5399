#pragma once

// How a check script is started, on every system: the shell and its
// arguments, the longest command line each system takes, and the time a
// whole command has for its scripts. Text and numbers only, no call to the
// system, so it is built and tested everywhere: the task runner starts the
// scripts of this system with it, `doctor` looks for the same shell, and the
// lab service's `--check` warns of scripts that some system would refuse.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tarnwick::platform {

// How long one whole command may take, the device sign-in and every check
// script it runs included.
inline constexpr std::chrono::seconds kCommandBudget{120};

// The shell that runs the check scripts of one system.
struct ScriptShell {
  // The program, looked up on the search path ("bash", "powershell").
  std::string_view program;
  // Its arguments before the script, which comes last.
  std::span<const std::string_view> options;
  // A whole command that makes the shell print its version and then its
  // execution policy, a line each; empty when the shell is not asked.
  std::span<const std::string_view> probe;

  // The command that runs `script` (as given: the task runner trims it).
  std::vector<std::string> Command(std::string_view script) const;
  // `probe` as a command; empty when there is none.
  std::vector<std::string> ProbeCommand() const;
};

// The shell for the system named `os` (as platform::kRuntimeOS names them):
// PowerShell for "windows", bash for any other.
const ScriptShell& ScriptShellFor(std::string_view os);

// Linux refuses any single argument of this many pages or more.
inline constexpr std::size_t kLinuxArgumentPages = 32;
// The longest single argument Linux takes with pages of `page_size` bytes.
constexpr std::size_t LinuxArgumentLimit(std::size_t page_size) {
  return page_size * kLinuxArgumentPages - 1;
}
// A POSIX system's arguments and environment share one space (ARG_MAX), in
// which each string takes its bytes, its NUL and its pointer.
constexpr std::size_t ArgumentSpace(std::size_t length) {
  return length + 1 + sizeof(char*);
}
// macOS's ARG_MAX.
inline constexpr std::size_t kDarwinArgumentsLimit = std::size_t{1} << 20;
// Windows takes a command line of at most 32767 UTF-16 units, its NUL
// included.
inline constexpr std::size_t kWindowsCommandLineLimit = 32766;

// How far the command that runs `script` (trimmed first, as the task runner
// does) on the system named `os` goes past what that system starts a
// program with, counted as the task runner counts it there before it runs
// the script, on a usual machine; nullopt when it fits:
// - linux: one argument, such as the script after `bash -c`, of less than
//   kLinuxArgumentPages pages of 4 KiB;
// - darwin (and any other name but windows): all arguments, each with its
//   NUL and pointer, within kDarwinArgumentsLimit (the environment is the
//   learner's, so it is left out here);
// - windows: the whole command line starting PowerShell from System32, in
//   UTF-16 units, within kWindowsCommandLineLimit.
std::optional<CommandLineExcess> ScriptCommandExcessOn(std::string_view os,
                                                       std::string_view script);

}  // namespace tarnwick::platform
