#include "app/submit.h"

#include <expected>
#include <map>

#include "app/commands.h"
#include "app/output_format.h"
#include "app/task_checker_runtime.h"
#include "auth/lab_context.h"
#include "base/options.h"
#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::app {
namespace {

// Far above any saved check result; a larger file is refused unread.
constexpr std::size_t kMaxResultFileBytes = std::size_t{64} << 20;

template <class T>
using Step = std::expected<T, CommandResult>;

Step<std::string> labToken() {
  auth::InjectedToken token = auth::ResolveInjectedLabToken();
  if (token.token.empty()) {
    return std::unexpected(
        Exit(kExitAuthRequired, errf("auth required: LAB_SESSION_TOKEN not found")));
  }
  return std::move(token.token);
}

Step<std::string> sessionIDFromMeta() {
  auto id = auth::ResolveLabSessionIDFromMeta();
  if (id) {
    return std::move(*id);
  }
  if (id.error().IsNotExist()) {
    return std::unexpected(Exit(
        kExitFailure, errf("lab_session_id is required (flag --lab-session-id or meta.json)")));
  }
  return std::unexpected(Exit(kExitFailure, id.error()));
}

// Only true and false are sent; entries of any other kind stay behind.
std::map<std::string, bool> resultsMap(const checker::Result& result) {
  std::map<std::string, bool> results;
  for (const auto& [code, value] : result.Checks) {
    if (value.kind() == json::Value::Kind::kBool) {
      results[code] = value.as_bool();
    }
  }
  return results;
}

struct Progress {
  client::ProgressResponse check;
  client::ProgressResponse final_response;
};

Step<Progress> submitBoth(const Context& ctx, const client::Client& api,
                          std::string_view labSessionID, std::string_view labToken,
                          const checker::Result& result) {
  auto check = api.SubmitCheck(ctx, labSessionID, labToken, resultsMap(result));
  if (!check) {
    return std::unexpected(Exit(kExitFailure, check.error()));
  }
  auto final_response = api.SubmitFinal(ctx, labSessionID, labToken);
  if (!final_response) {
    return std::unexpected(Exit(kExitFailure, final_response.error()));
  }
  return Progress{std::move(*check), std::move(*final_response)};
}

std::string encodeProgress(const Progress& p, OutputFormat format) {
  json::Encoder enc(format == OutputFormat::kPrettyJSON ? json::Encoder::Style::kIndented
                                                        : json::Encoder::Style::kCompact);
  enc.BeginObject();
  enc.Key("check");
  client::Encode(enc, p.check);
  enc.Key("final");
  client::Encode(enc, p.final_response);
  enc.EndObject();
  return enc.Take();
}

}  // namespace

CommandResult submitResult(const Context& ctx, const client::Client& api,
                           std::string_view labSessionID, std::string_view labToken,
                           const checker::Result& result, Writer& out, OutputFormat format) {
  auto progress = submitBoth(ctx, api, labSessionID, labToken, result);
  if (!progress) {
    return progress.error();
  }
  if (format == OutputFormat::kReport) {
    printSubmitResult(out, progress->check, progress->final_response);
  } else {
    printJSON(out, encodeProgress(*progress, format));
  }
  return {};
}

CommandResult runSubmitWithResult(const Context& ctx, const client::Client& api,
                                  const checker::Result& result, Writer& out, OutputFormat format) {
  auto token = labToken();
  if (!token) {
    return token.error();
  }
  auto id = sessionIDFromMeta();
  if (!id) {
    return id.error();
  }
  return submitResult(ctx, api, *id, *token, result, out, format);
}

CommandResult runSubmitWithResultSilent(const Context& ctx, const client::Client& api,
                                        const checker::Result& result) {
  auto token = labToken();
  if (!token) {
    return token.error();
  }
  auto id = sessionIDFromMeta();
  if (!id) {
    return id.error();
  }
  auto progress = submitBoth(ctx, api, *id, *token, result);
  return progress ? CommandResult{} : progress.error();
}

CommandResult RunSubmit(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet flags("submit", errOut);
  std::string* from = flags.String("from", "", "load check result from JSON file");
  std::string* sessionFlag = flags.String("lab-session-id", "", "lab session id");
  bool* asJSON = flags.Bool("json", false, "output as JSON");
  bool* pretty = flags.Bool("pretty", false, "pretty JSON output");
  if (auto parsed = flags.Parse(args); !parsed) {
    return Exit(kExitFailure, parsed.error());
  }

  auto token = labToken();
  if (!token) {
    return token.error();
  }
  std::string labSessionID(TrimSpace(*sessionFlag));
  if (labSessionID.empty()) {
    auto id = sessionIDFromMeta();
    if (!id) {
      return id.error();
    }
    labSessionID = std::move(*id);
  }

  checker::Result result;
  bool fromFile = !IsBlank(*from);
  if (fromFile) {
    // The path is used as typed: surrounding spaces are part of it.
    auto content = platform::ReadFile(*from, kMaxResultFileBytes);
    if (!content) {
      return Exit(kExitFailure, content.error());
    }
    auto decoded = checker::Decode(*content);
    if (!decoded) {
      return Exit(kExitFailure, decoded.error());
    }
    result = std::move(*decoded);
  }
  auto api = newAPI(opts);
  if (!api) {
    return Exit(kExitFailure, api.error());
  }
  if (!fromFile) {
    auto run = [&] {
      TerminalProgress shown("submit", errOut);  // gone before anything is printed
      return runRemoteTaskChecks(ctx, *api, labSessionID, *token, {}, shown.callback());
    }();
    if (!run) {
      return Exit(kExitCheckIncomplete, run.error());
    }
    result = std::move(*run);
  }

  OutputFormat format = *pretty   ? OutputFormat::kPrettyJSON
                        : *asJSON ? OutputFormat::kJSON
                                  : OutputFormat::kReport;
  return submitResult(ctx, *api, labSessionID, *token, result, out, format);
}

}  // namespace tarnwick::app
