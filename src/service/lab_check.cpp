/*
 * Checks lab files and reports on them without serving. Each path goes through LoadLabFile and is
 * compared with the labs accepted before it; then its tasks are listed and looked over for missing
 * scripts, scripts too long to start and time limits that add up to too much. A refused file does
 * not end the run, so one run covers all paths. The two counters alone decide the exit code.
 */
#include "service/lab_check.h"

#include <cstdint>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "platform/script_command.h"
#include "service/lab_file.h"

namespace tarnwick::service {
namespace {

constexpr const char* kProgram = "tarnwick-lab-service";

// What tarnwick gives a whole command, every check script included.
constexpr std::int64_t kCommandSeconds = platform::kCommandBudget.count();

// "linux, darwin (the linux script), windows": the systems `task` can be
// checked on, and where darwin borrows the linux script.
std::string Systems(const LabTask& task) {
  // A darwin script of its own is looked for first, so the borrowed one is named in the same case
  // in which ScriptFor falls back to it. The two must be kept in step.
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
      // Built anew for each file: push_back may move the elements of `labs`, which would leave
      // older pointers dangling.
      std::vector<const LabDefinition*> others;
      for (const auto& other : labs) {
        others.push_back(&other);
      }
      if (auto clash = CheckNoClash(*lab, others); !clash) {
        // Turns the clash into a refusal of this file, so that the branch below prints it like the
        // problems found while loading.
        lab = Fail(clash.error());
      }
    }
    if (!lab) {
      ++refused;
      for (const auto& problem : ProblemLines(lab.error())) {
        err.Write(Format("%s: %s\n", {kProgram, problem}));
      }
      // A refused lab is not added to `labs`, so a later file is not said to clash with it.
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
      // A script is measured once for each system it would run on: a linux script that darwin
      // borrows can bring two warnings. A missing script is skipped, as MissingSystems has
      // reported it.
      for (auto os : {kLinux, kDarwin, kWindows}) {
        std::string script = ScriptFor(task, os);
        // Where tarnwick refuses to start the script (saying "script is too
        // long for the command line: N UNIT, limit M").
        auto excess = script.empty() ? std::nullopt : platform::ScriptCommandExcessOn(os, script);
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
    // A total equal to the budget brings no warning.
    if (total_seconds > kCommandSeconds) {
      ++warnings;
      err.Write(Format(
          "%s: warning: lab file %s: the time limits of its tasks add up to %d seconds, more "
          "than the %d seconds that a whole `tarnwick check` may take\n",
          {kProgram, path, total_seconds, kCommandSeconds}));
    }
    labs.push_back(std::move(*lab));
  }
  // Refused files come first: they fail the run with or without `strict`.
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
