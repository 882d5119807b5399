#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/progress.h"
#include "base/context.h"
#include "base/error.h"
#include "checker/result.h"
#include "client/client.h"

namespace tarnwick::app {

// The detail of the failure for requested task codes that the session does
// not have: those codes, and every code it has, in the service's order.
struct UnknownTaskCodes final : ErrorDetail {
  UnknownTaskCodes(std::vector<std::string> m, std::vector<std::string> k)
      : missing(std::move(m)), known(std::move(k)) {}
  std::vector<std::string> missing;
  std::vector<std::string> known;
};

// The detail of a task's failure when its shell could not be started at
// all: the shell's name and the file the search path gave for it (empty
// when the search found none).
struct ShellNotStarted final : ErrorDetail {
  ShellNotStarted(std::string s, std::string f) : shell(std::move(s)), found(std::move(f)) {}
  std::string shell;
  std::string found;
};

// The detail of a task's failure when its deadline passed: the task's own
// limit in seconds, and whether the command's overall deadline came first.
struct ScriptTimedOut final : ErrorDetail {
  ScriptTimedOut(std::int64_t s, bool c) : seconds(s), command_deadline(c) {}
  std::int64_t seconds;
  bool command_deadline;
};

// A task that did not pass, with the error the runner judged it by (its
// detail included): what a person at a terminal is told more of.
struct TaskFailure {
  std::string code;
  Error error;
};

// The time limit of a checker that names none (zero or negative).
inline constexpr std::int64_t kDefaultCheckTimeoutSeconds = 30;

// Fetches the session's task checkers and runs their scripts one after
// another, in the service's order. `selectedTaskCodes` (trimmed, blanks
// dropped, duplicates merged) limits the run to those codes; empty runs every
// task. A task that fails or times out is a false entry and an error line
// ("CODE: message"), never a failure of the run. Fails with the fetch's error
// unchanged, or, after running the tasks that exist, with
// "requested task code(s) not found: A, B" (sorted; detail
// UnknownTaskCodes). `progress`, when given,
// is told before each task starts and once after the last; `failures`, when
// given, gets each task that did not pass with its error.
ErrorOr<checker::Result> runRemoteTaskChecks(const Context& ctx, const client::Client& api,
                                             std::string_view labSessionID,
                                             std::string_view labToken,
                                             const std::vector<std::string>& selectedTaskCodes,
                                             const RunProgressFn& progress = {},
                                             std::vector<TaskFailure>* failures = nullptr);

// Runs one check script and judges it: succeeds exactly when the script ended
// with exit status 0 before its deadline (now + `timeoutSeconds`, or `ctx`'s
// deadline when earlier). Otherwise fails with "timeout", "empty script", the
// script's trimmed output (its head and tail when long), "script failed" when
// it printed nothing, or "script is too long for the command line: N bytes,
// limit M" when the system cannot start the shell with it. "timeout" carries
// ScriptTimedOut, and "script failed" for a shell that could not be started
// carries ShellNotStarted.
// The shell is the one platform::ScriptShellFor(`runtimeOS`) names:
// PowerShell for "windows", bash for anything else.
ErrorOr<void> runScriptWithOS(const Context& ctx, std::string_view runtimeOS,
                              std::string_view script, std::int64_t timeoutSeconds);

}  // namespace tarnwick::app
