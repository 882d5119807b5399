#include "service/lab_check.h"

#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "platform/windows_command_line.h"
#include "service/lab_file.h"

namespace tarnwick::service {
namespace {

constexpr const char* kProgram = "tarnwick-lab-service";

// tarnwick gives a whole command 120 seconds, every check script included.
constexpr std::int64_t kCommandSeconds = 120;

// The longest command line each system starts a program with, as tarnwick
// counts it before it runs a script (and refuses to, saying "script is too
// long for the command line: N UNIT, limit M"):
// - linux: one argument, such as the script after `bash -c`, of less than 32
//   pages (4 KiB on most machines);
// - darwin: all arguments and the environment together, each string with
//   its NUL and its pointer, within 1 MiB (the environment is the learner's,
//   so it is left out here);
// - windows: the whole command line starting PowerShell, in UTF-16 units,
//   within 32767 with its NUL.
constexpr std::size_t kLinuxArgumentLimit = 32 * 4096 - 1;
constexpr std::size_t kDarwinArgumentsLimit = 1 << 20;
constexpr std::size_t kWindowsCommandLineLimit = 32766;
// Where PowerShell is on Windows, as tarnwick finds it on PATH.
constexpr std::wstring_view kPowerShell =
    L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

struct Excess {
  std::size_t length;
  std::size_t limit;
  const char* unit;
};

// `utf8` as UTF-16, as Windows receives it; invalid bytes become U+FFFD.
std::wstring Utf16(std::string_view utf8) {
  std::wstring out;
  while (!utf8.empty()) {
    auto r = DecodeRune(utf8);
    char32_t c = r ? r->value : U'\uFFFD';
    utf8.remove_prefix(r ? r->size : 1);
    if (c >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

// How far the command that runs `script` on `os` goes past what that system
// takes; nullopt when it fits. The script is trimmed first, as tarnwick does.
std::optional<Excess> CommandLineExcess(std::string_view os, std::string_view script) {
  std::string_view body = TrimSpace(script);
  if (os == kWindows) {
    std::wstring cmd;
    platform::win::AppendQuotedArg(cmd, kPowerShell);
    for (std::wstring_view arg :
         {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass", L"-Command"}) {
      platform::win::AppendQuotedArg(cmd, arg);
    }
    platform::win::AppendQuotedArg(cmd, Utf16(body));
    if (cmd.size() > kWindowsCommandLineLimit) {
      return Excess{cmd.size(), kWindowsCommandLineLimit, "characters"};
    }
  } else if (os == kLinux) {
    if (body.size() > kLinuxArgumentLimit) {
      return Excess{body.size(), kLinuxArgumentLimit, "bytes"};
    }
  } else {
    std::size_t total = 0;
    for (std::string_view arg : {std::string_view("bash"), std::string_view("-c"), body}) {
      total += arg.size() + 1 + sizeof(std::uint64_t);
    }
    if (total > kDarwinArgumentsLimit) {
      return Excess{total, kDarwinArgumentsLimit, "bytes"};
    }
  }
  return std::nullopt;
}

// "linux, darwin (the linux script), windows": the systems `task` can be
// checked on, and where darwin borrows the linux script.
std::string Systems(const LabTask& task) {
  std::vector<std::string> names;
  for (auto os : {kLinux, kDarwin, kWindows}) {
    if (task.scripts.contains(std::string(os))) {
      names.emplace_back(os);
    } else if (os == kDarwin && task.scripts.contains(std::string(kLinux))) {
      names.emplace_back("darwin (the linux script)");
    }
  }
  return Join(names, ", ");
}

}  // namespace

int CheckLabFiles(const std::vector<std::string>& paths, bool strict, Writer& out, Writer& err) {
  std::vector<LabDefinition> labs;
  int refused = 0;
  int warnings = 0;
  for (const auto& path : paths) {
    auto lab = LoadLabFile(path);
    if (lab) {
      std::vector<const LabDefinition*> others;
      for (const auto& other : labs) {
        others.push_back(&other);
      }
      if (auto clash = CheckNoClash(*lab, others); !clash) {
        lab = Fail(clash.error());
      }
    }
    if (!lab) {
      ++refused;
      for (const auto& problem : ProblemLines(lab.error())) {
        err.Write(Format("%s: %s\n", {kProgram, problem}));
      }
      continue;
    }
    out.Write(Format("lab %s %q from %s\n", {lab->slug, lab->title, path}));
    std::int64_t total_seconds = 0;
    for (std::size_t i = 0; i < lab->tasks.size(); ++i) {
      const LabTask& task = lab->tasks[i];
      out.Write(Format("  task %s: %s\n", {task.code, Systems(task)}));
      auto missing = MissingSystems(task);
      if (!missing.empty()) {
        ++warnings;
        err.Write(Format(
            "%s: warning: lab file %s: tasks[%d] (%s): no check script for %s, where `tarnwick "
            "check` fails with unsupported_os\n",
            {kProgram, path, i, task.code, Join(missing, " or ")}));
      }
      for (auto os : {kLinux, kDarwin, kWindows}) {
        std::string script = ScriptFor(task, os);
        auto excess = script.empty() ? std::nullopt : CommandLineExcess(os, script);
        if (excess) {
          ++warnings;
          err.Write(Format(
              "%s: warning: lab file %s: tasks[%d] (%s): the script is too long for the command "
              "line on %s: %d %s, limit %d, where `tarnwick check` fails the task\n",
              {kProgram, path, i, task.code, os, excess->length, excess->unit, excess->limit}));
        }
      }
      total_seconds += task.timeout_seconds;
    }
    if (total_seconds > kCommandSeconds) {
      ++warnings;
      err.Write(Format(
          "%s: warning: lab file %s: the time limits of its tasks add up to %d seconds, more "
          "than the %d seconds that a whole `tarnwick check` may take\n",
          {kProgram, path, total_seconds, kCommandSeconds}));
    }
    labs.push_back(std::move(*lab));
  }
  if (refused > 0) {
    return 1;
  }
  if (strict && warnings > 0) {
    err.Write(
        Format("%s: %d warning(s), and -strict makes them fail the check\n", {kProgram, warnings}));
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::service
