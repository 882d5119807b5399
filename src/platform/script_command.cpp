/*
 * Builds the command that runs a script under one of two shells and measures it against a system's
 * limit. The shells are constant tables; the check builds its command through the same method a
 * caller would use, so both see the same arguments. What is counted differs: the whole line on
 * Windows, each argument alone on Linux, and a sum elsewhere.
 */
#include "platform/script_command.h"

#include "base/text.h"
#include "platform/windows_command_line.h"

namespace tarnwick::platform {
namespace {

constexpr std::string_view kBashOptions[] = {"-c"};
constexpr std::string_view kPowerShellOptions[] = {"-NoProfile", "-NonInteractive",
                                                   "-ExecutionPolicy", "Bypass", "-Command"};
// Without -ExecutionPolicy, so that it tells the policy scripts would have
// without it.
constexpr std::string_view kPowerShellProbe[] = {
    "powershell", "-NoProfile", "-NonInteractive", "-Command",
    "$PSVersionTable.PSVersion.ToString(); Get-ExecutionPolicy"};

// The spans point into the arrays above, whose static storage keeps them valid for the whole run.
// With no probe, ProbeCommand returns an empty vector.
constexpr ScriptShell kBash{"bash", kBashOptions, {}};
constexpr ScriptShell kPowerShell{"powershell", kPowerShellOptions, kPowerShellProbe};

// Where PowerShell is on a usual Windows machine, as FindProgram finds it.
constexpr std::wstring_view kPowerShellPath =
    L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// The page size the estimates assume for Linux.
constexpr std::size_t kLinuxPageSize = 4096;

}  // namespace

std::vector<std::string> ScriptShell::Command(std::string_view script) const {
  std::vector<std::string> command{std::string(program)};
  command.insert(command.end(), options.begin(), options.end());
  // The script goes last because -c and -Command take what follows them as the code to run.
  command.emplace_back(script);
  return command;
}

std::vector<std::string> ScriptShell::ProbeCommand() const {
  return {probe.begin(), probe.end()};
}

const ScriptShell& ScriptShellFor(std::string_view os) {
  return os == "windows" ? kPowerShell : kBash;
}

std::optional<CommandLineExcess> ScriptCommandExcessOn(std::string_view os,
                                                       std::string_view script) {
  std::vector<std::string> command = ScriptShellFor(os).Command(TrimSpace(script));
  if (os == "windows") {
    std::wstring line;
    win::AppendQuotedArg(line, kPowerShellPath);
    // Starts at 1: the full path above takes the place of the bare program name in command[0].
    for (std::size_t i = 1; i < command.size(); ++i) {
      win::AppendQuotedArg(line, win::Utf16(command[i]));
    }
    if (line.size() > kWindowsCommandLineLimit) {
      return CommandLineExcess{line.size(), kWindowsCommandLineLimit, "characters"};
    }
  } else if (os == "linux") {
    // 4096 * 32 - 1 = 131071 bytes, so an argument of 131072 is the first one reported.
    constexpr std::size_t kLimit = LinuxArgumentLimit(kLinuxPageSize);
    for (const std::string& arg : command) {
      if (arg.size() > kLimit) {
        return CommandLineExcess{arg.size(), kLimit};
      }
    }
  } else {
    std::size_t total = 0;
    for (const std::string& arg : command) {
      // With 8-byte pointers, "bash", "-c" and a 100-byte script count 13 + 11 + 109 = 133.
      total += ArgumentSpace(arg.size());
    }
    if (total > kDarwinArgumentsLimit) {
      return CommandLineExcess{total, kDarwinArgumentsLimit};
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
