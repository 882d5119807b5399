#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_stamp.h"

namespace tarnwick::service {

// The operating-system names a task can carry a check script for.
inline constexpr std::string_view kLinux = "linux";
inline constexpr std::string_view kDarwin = "darwin";
inline constexpr std::string_view kWindows = "windows";

// One task of a lab: the code that keys its result, a time limit and one
// check script per operating system.
struct LabTask {
  std::string id;  // "<lab id>/<code>" unless the file names one
  std::string code;
  std::string title;
  std::int64_t timeout_seconds = 0;
  std::map<std::string, std::string> scripts;  // operating system -> script
};

// A lab as a lab definition file describes it.
struct LabDefinition {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::vector<LabTask> tasks;
  std::string source;  // the file it came from, for messages
  // The version of the file that was read; empty for a lab that came from
  // text rather than from a file.
  std::optional<platform::FileStamp> stamp;
};

// The problems of one refused lab file, all that were found, task by task:
// each a line "lab file NAME: PLACE: PROBLEM", where PLACE is the JSON path
// of the offending value (such as tasks[1].scripts.windows).
struct LabFileProblems final : ErrorDetail {
  explicit LabFileProblems(std::vector<std::string> problem_lines)
      : lines(std::move(problem_lines)) {}
  std::vector<std::string> lines;
};

// The error that refuses a file for `problems` (at least one): its text is
// the first problem, with the count of the others after it; it carries all
// of them (see ProblemLines).
Error LabFileError(const std::vector<std::string>& problems);

// The problems that `error` refuses a lab file for, one line each: the
// lines of its LabFileProblems, or else its own text.
std::vector<std::string> ProblemLines(const Error& error);

// Checks the text of one lab definition file (JSON) and builds the lab. A
// file with problems is refused with all of them (LabFileProblems); text
// that is not JSON with the parser's one error.
ErrorOr<LabDefinition> ParseLabDefinition(std::string_view text, std::string_view name);

// Reads and checks one file, noting its stamp as it was before reading.
ErrorOr<LabDefinition> LoadLabFile(const std::string& path);

// Refuses `lab` when one of `others` has its id or slug.
ErrorOr<void> CheckNoClash(const LabDefinition& lab,
                           const std::vector<const LabDefinition*>& others);

// Reads and checks every file, and refuses two labs that share an id or a
// slug. At least one file is needed.
ErrorOr<std::vector<LabDefinition>> LoadLabFiles(const std::vector<std::string>& paths);

// The operating systems among linux, darwin and windows that `task` has no
// script for (a darwin machine runs the linux script), in that order.
std::vector<std::string> MissingSystems(const LabTask& task);

// The script of `task` for operating system `os`; a darwin machine runs the
// linux script when the task has none of its own, since both run under bash.
// Empty when there is none.
std::string ScriptFor(const LabTask& task, std::string_view os);

}  // namespace tarnwick::service
