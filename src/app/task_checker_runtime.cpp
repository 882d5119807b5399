#include "app/task_checker_runtime.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/env.h"
#include "platform/machine_facts.h"
#include "platform/process.h"
#include "platform/script_command.h"

namespace tarnwick::app {
namespace {

// Far beyond any command's overall deadline, and small enough that adding it
// to a clock reading cannot overflow.
constexpr std::int64_t kMaxTimeoutSeconds = 10LL * 365 * 24 * 3600;

}  // namespace

ErrorOr<void> runScriptWithOS(const Context& ctx, std::string_view runtimeOS,
                              std::string_view script, std::int64_t timeoutSeconds) {
  std::int64_t seconds = std::clamp<std::int64_t>(timeoutSeconds, 0, kMaxTimeoutSeconds);
  Context scriptCtx = ctx.WithTimeout(std::chrono::seconds(seconds));

  std::string_view body = TrimSpace(script);
  if (body.empty()) {
    return Fail("empty script");
  }
  std::vector<std::string> command = platform::ScriptShellFor(runtimeOS).Command(body);
  if (!scriptCtx.Done()) {
    // The system would refuse to start it; say so rather than "script failed".
    if (auto excess = platform::CommandLineTooLong(command)) {
      return Fail(Format("script is too long for the command line: %d %s, limit %d",
                         {excess->length, excess->unit, excess->limit}));
    }
  }
  platform::CapturedRun run = platform::RunCaptured(command, scriptCtx);

  // The deadline is judged first: a script that ends just as it passes, or
  // one never started because it had passed already, counts as timed out.
  if (run.timed_out || scriptCtx.Done()) {
    return Fail(Error::WithDetail("timeout", ScriptTimedOut(seconds, ctx.Done())));
  }
  if (!run.started && TrimSpace(run.output).empty()) {
    const std::string& shell = command.front();
    return Fail(Error::WithDetail(
        "script failed", ShellNotStarted(shell, platform::FindOnSearchPath(shell).value_or(""))));
  }
  if (!run.started || run.exit_code != 0) {
    std::string_view message = TrimSpace(run.output);
    return Fail(message.empty() ? std::string("script failed") : std::string(message));
  }
  return {};
}

ErrorOr<checker::Result> runRemoteTaskChecks(const Context& ctx, const client::Client& api,
                                             std::string_view labSessionID,
                                             std::string_view labToken,
                                             const std::vector<std::string>& selectedTaskCodes,
                                             const RunProgressFn& progress,
                                             std::vector<TaskFailure>* failures) {
  const std::string_view runtimeOS = platform::kRuntimeOS;
  std::set<std::string, std::less<>> requested;
  for (const auto& code : selectedTaskCodes) {
    std::string_view trimmed = TrimSpace(code);
    if (!trimmed.empty()) {
      requested.emplace(trimmed);
    }
  }
  // Tasks that are not requested are dropped while the list is read; their
  // codes are kept for the message that names the codes there are.
  client::TaskCodeFilter keep;
  std::vector<std::string> listed;
  if (!requested.empty()) {
    keep = [&requested, &listed](std::string_view code) {
      listed.emplace_back(code);
      return requested.contains(code);
    };
  }
  TW_ASSIGN_OR_RETURN(client::TaskCheckerResponse checkers,
                      api.GetSessionCheckers(ctx, labSessionID, runtimeOS, labToken, keep));

  checker::Result result;
  std::set<std::string, std::less<>> found;
  RunProgress step{{}, 0, 0};
  if (progress) {
    step.total = static_cast<std::size_t>(std::count_if(
        checkers.Tasks.begin(), checkers.Tasks.end(),
        [&](const auto& t) { return requested.empty() || requested.contains(t.Code); }));
  }
  for (const client::TaskChecker& task : checkers.Tasks) {
    if (!requested.empty()) {
      if (!requested.contains(task.Code)) {
        continue;
      }
      found.insert(task.Code);
    }
    if (progress) {
      step.task = task.Code;
      progress(step);
      ++step.done;
    }
    std::int64_t limit =
        task.TimeoutSeconds > 0 ? task.TimeoutSeconds : kDefaultCheckTimeoutSeconds;
    auto outcome = runScriptWithOS(ctx, runtimeOS, task.Script, limit);
    result.Checks[task.Code] = json::Value::Bool(outcome.has_value());
    if (!outcome) {
      result.Errors.push_back(task.Code + ": " + outcome.error().message());
      if (failures != nullptr) {
        failures->push_back({task.Code, outcome.error()});
      }
    }
  }

  if (progress) {
    progress(RunProgress{{}, step.done, step.total});
  }

  if (found.size() < requested.size()) {
    std::vector<std::string> missing;
    // std::set keeps the codes in ascending byte order.
    std::set_difference(requested.begin(), requested.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::vector<std::string> known = std::move(listed);
    std::string text = "requested task code(s) not found: " + Join(missing, ", ");
    return Fail(
        Error::WithDetail(std::move(text), UnknownTaskCodes(std::move(missing), std::move(known))));
  }

  result.Timestamp = FormatRFC3339(Time::Now().UTC());
  return result;
}

}  // namespace tarnwick::app
