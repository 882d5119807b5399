/*
 * Sends a session's check results to the service and then submits the session, either for the
 * `submit` command or for a caller that already holds a result. The command loads its result from
 * a file or runs the session's checkers to get one. Every path ends in the same pair of calls,
 * results first and submission second, and a report is written only after both succeeded. The lab
 * token comes from the lab context, and so does the session id unless a flag gives it.
 */
#include "app/submit.h"

#include <expected>
#include <map>

#include "app/commands.h"
#include "app/reports.h"
#include "app/task_checker_runtime.h"
#include "auth/lab_context.h"
#include "base/options.h"
#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::app {
namespace {

// Far above any saved check result; a larger file is refused unread.
constexpr std::size_t kMaxResultFileBytes = std::size_t{64} << 20;

// The error side is a finished command result, which callers return as it is. Only a context that
// does not exist gets the message naming the flag; other read errors keep their own text.
Step<std::string> SessionIDFromMeta() {
  auto id = auth::ResolveLabSessionIDFromMeta();
  if (id) {
    return std::move(*id);
  }
  if (id.error().IsNotExist()) {
    return std::unexpected(
        Exit(kExitFailure, MissingSessionID("lab_session_id is required (flag --lab-session-id "
                                            "or meta.json)",
                                            id.error())));
  }
  return std::unexpected(Exit(kExitFailure, id.error()));
}

// Only true and false are sent; entries of any other kind stay behind.
std::map<std::string, bool> ResultsMap(const checker::Result& result) {
  // {"A": true, "B": "skipped", "C": false} becomes A=true, C=false. A result without booleans
  // gives an empty map, which is still posted.
  std::map<std::string, bool> results;
  for (const auto& [code, value] : result.Checks) {
    if (value.kind() == json::Value::Kind::kBool) {
      results[code] = value.as_bool();
    }
  }
  return results;
}

// The answers to the two calls of a submission.
struct SubmitProgress {
  client::ProgressResponse check;
  client::ProgressResponse final_response;
};

// Posts the results, then submits the session; the first failure unchanged.
ErrorOr<SubmitProgress> SubmitBoth(const Context& ctx, const client::Client& api,
                                   std::string_view labSessionID, std::string_view labToken,
                                   const checker::Result& result) {
  TW_ASSIGN_OR_RETURN(client::ProgressResponse check,
                      api.SubmitCheck(ctx, labSessionID, labToken, ResultsMap(result)));
  // Reached only when the results were accepted. If this call fails they stay posted, and the
  // answer to the first call is dropped.
  TW_ASSIGN_OR_RETURN(client::ProgressResponse final_response,
                      api.SubmitFinal(ctx, labSessionID, labToken));
  return SubmitProgress{std::move(check), std::move(final_response)};
}

// {"check":...,"final":...}
ErrorOr<std::string> EncodeJSON(const SubmitProgress& p, json::Encoder::Style style) {
  json::Encoder enc(style);
  enc.BeginObject();
  enc.Key("check");
  client::Encode(enc, p.check);
  enc.Key("final");
  client::Encode(enc, p.final_response);
  enc.EndObject();
  return enc.Take();
}

// Lets PrintRecord, which takes one record, use the report that takes two.
void PrintSubmitProgress(Writer& out, const SubmitProgress& p) {
  printSubmitResult(out, p.check, p.final_response);
}

}  // namespace

CommandResult submitResult(const Context& ctx, const client::Client& api,
                           std::string_view labSessionID, std::string_view labToken,
                           const checker::Result& result, Writer& out, OutputFormat format) {
  TW_ASSIGN_OR_EXIT(SubmitProgress progress,
                    OrExit(kExitFailure, SubmitBoth(ctx, api, labSessionID, labToken, result)));
  // The session is already submitted here, so a failure to write the report undoes nothing.
  TW_EXIT_IF_ENDED(PrintRecord(out, format, progress, PrintSubmitProgress));
  return {};
}

CommandResult runSubmitWithResult(const Context& ctx, const client::Client& api,
                                  const checker::Result& result, Writer& out, OutputFormat format) {
  TW_ASSIGN_OR_EXIT(std::string token, RequireLabToken());
  TW_ASSIGN_OR_EXIT(std::string id, SessionIDFromMeta());
  return submitResult(ctx, api, id, token, result, out, format);
}

CommandResult runSubmitWithResultSilent(const Context& ctx, const client::Client& api,
                                        const checker::Result& result) {
  TW_ASSIGN_OR_EXIT(std::string token, RequireLabToken());
  TW_ASSIGN_OR_EXIT(std::string id, SessionIDFromMeta());
  // Both answers are dropped; the caller learns only whether the calls succeeded.
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, SubmitBoth(ctx, api, id, token, result)));
  return {};
}

namespace {

// The options of `submit`.
struct SubmitOptions {
  explicit SubmitOptions(OptionSet& flags)
      : from(flags.String("from", "", "load check result from JSON file")),
        sessionFlag(flags.String("lab-session-id", "", "lab session id")),
        output(flags) {
    flags.Hint("from", {.name = "FILE", .file = true});
    flags.Hint("lab-session-id", {.name = "ID"});
  }
  std::string* from;
  std::string* sessionFlag;
  OutputFlags output;
};

}  // namespace

// Building the struct registers the options, so this and RunSubmit cannot drift apart.
void DefineSubmitOptions(OptionSet& set) {
  [[maybe_unused]] SubmitOptions options(set);
}

CommandResult RunSubmit(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet flags("submit", errOut);
  const SubmitOptions options(flags);
  std::string* from = options.from;
  std::string* sessionFlag = options.sessionFlag;
  const OutputFlags& output = options.output;
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, flags.Parse(args)));

  // Required before a file is read or a script is run, so a machine without a lab token stops
  // before doing that work.
  TW_ASSIGN_OR_EXIT(std::string token, RequireLabToken());
  std::string labSessionID(TrimSpace(*sessionFlag));
  // A flag of spaces counts as not given. A given id replaces only the stored id; the token is
  // still the stored one.
  if (labSessionID.empty()) {
    TW_ASSIGN_OR_EXIT(labSessionID, SessionIDFromMeta());
  }

  checker::Result result;
  bool fromFile = !IsBlank(*from);
  if (fromFile) {
    // The path is used as typed: surrounding spaces are part of it.
    TW_ASSIGN_OR_EXIT(std::string content,
                      OrExit(kExitFailure, platform::ReadFile(*from, kMaxResultFileBytes)));
    TW_ASSIGN_OR_EXIT(result, OrExit(kExitFailure, checker::Decode(content)));
  }
  TW_ASSIGN_OR_EXIT(client::Client api, OrExit(kExitFailure, newAPI(opts)));
  std::vector<TaskFailure> failures;
  if (!fromFile) {
    auto run = [&] {
      TerminalProgress shown("submit", errOut);  // gone before anything is printed
      // The empty code list selects every task. A failing script comes back as a false entry, not
      // as an error, so it is submitted like a pass.
      return runRemoteTaskChecks(ctx, api, labSessionID, token, {}, shown.callback(), &failures);
    };
    // With no codes requested, only a failed fetch of the checkers ends here, and nothing has been
    // posted yet.
    TW_ASSIGN_OR_EXIT(result, OrExit(kExitCheckIncomplete, run()));
  }
  CommandResult done = submitResult(ctx, api, labSessionID, token, result, out, output.Format());
  // Added whether or not the submission succeeded, one hint per task that did not pass; with
  // --from the list is empty.
  for (TaskFailure& f : failures) {
    done.hints.push_back(std::move(f.error));
  }
  return done;
}

}  // namespace tarnwick::app
