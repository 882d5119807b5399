#include <string>
#include <vector>

#include "app/commands.h"
#include "app/reports.h"
#include "app/submit.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/lab_context.h"
#include "base/text.h"

namespace tarnwick::app {

// The values of the repeatable --task option: every occurrence may hold
// several codes separated by commas; blank pieces are dropped.
class taskCodesFlag final : public OptionValue {
 public:
  ErrorOr<void> Set(std::string_view text) override {
    for (std::string_view piece : Split(text, ',')) {
      std::string_view code = TrimSpace(piece);
      if (!code.empty()) {
        codes_.emplace_back(code);
      }
    }
    return {};
  }
  std::string String() const override { return Join(codes_, ","); }
  const std::vector<std::string>& codes() const { return codes_; }

 private:
  std::vector<std::string> codes_;
};

namespace {

// The options of `check`.
struct CheckOptions {
  explicit CheckOptions(OptionSet& flags)
      : output(flags),
        sync(flags.Bool("sync", true, "sync check result to backend and update progress")),
        submit(flags.Bool("submit", false, "deprecated alias for --sync=true")),
        tasks(flags.Var<taskCodesFlag>(
            "task", "task code to check (repeatable, supports comma-separated values)")) {
    flags.Hint("task", {.name = "CODE"});
  }
  OutputFlags output;
  bool* sync;
  bool* submit;
  taskCodesFlag* tasks;
};

}  // namespace

void DefineCheckOptions(OptionSet& set) {
  [[maybe_unused]] CheckOptions options(set);
}

CommandResult RunCheck(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet flags("check", errOut);
  const CheckOptions options(flags);
  const OutputFlags& output = options.output;
  bool* sync = options.sync;
  bool* submit = options.submit;
  const taskCodesFlag& tasks = *options.tasks;
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, flags.Parse(args)));

  TW_ASSIGN_OR_EXIT(std::string token, RequireLabToken());
  auto labSessionID = auth::ResolveLabSessionIDFromMeta();
  if (!labSessionID) {
    return Exit(kExitFailure,
                MissingSessionID("lab_session_id is required (meta.json)", labSessionID.error()));
  }
  // One client for the run and the sync, so that they share a connection.
  TW_ASSIGN_OR_EXIT(client::Client api, OrExit(kExitFailure, newAPI(opts)));
  std::vector<TaskFailure> failures;
  auto run = [&] {
    TerminalProgress shown("check", errOut);  // gone before anything is printed
    return runRemoteTaskChecks(ctx, api, *labSessionID, token, tasks.codes(), shown.callback(),
                               &failures);
  };
  TW_ASSIGN_OR_EXIT(checker::Result result, OrExit(kExitCheckIncomplete, run()));

  OutputFormat format = output.Format();
  TW_EXIT_IF_ENDED(PrintRecord(out, format, result, printCheckResult));

  const bool syncing = *sync || *submit;
  CommandResult done;
  if (syncing && format != OutputFormat::kReport) {
    done = runSubmitWithResultSilent(ctx, api, result);
  } else if (syncing) {
    done = runSubmitWithResult(ctx, api, result, out, OutputFormat::kReport);
  }
  // A learner who checks "to see how far I am" learns that the check also
  // counted: a check elsewhere can lower the progress shown.
  if (syncing && !done.error && done.code == kExitOK) {
    auth::NoticeOnTerminal(
        "note: the results were sent and the session submitted; \"tarnwick check --sync=false\" "
        "only looks");
  }
  for (TaskFailure& f : failures) {
    done.hints.push_back(std::move(f.error));
  }
  return done;
}

}  // namespace tarnwick::app
