#include "service/lab_check.h"

#include "base/format.h"
#include "base/text.h"
#include "service/lab_file.h"

namespace tarnwick::service {
namespace {

constexpr const char* kProgram = "tarnwick-lab-service";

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
      err.Write(Format("%s: %s\n", {kProgram, lab.error().message()}));
      continue;
    }
    out.Write(Format("lab %s %q from %s\n", {lab->slug, lab->title, path}));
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
