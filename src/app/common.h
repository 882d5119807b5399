#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/options.h"
#include "checker/result.h"
#include "client/client.h"
#include "client/records.h"

namespace tarnwick::app {

// The global options, handed by value to every handler.
struct GlobalOptions {
  std::string APIURL;  // as supplied, untrimmed; client::Client::New trims it
  bool Insecure = false;
};

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitAuthRequired = 2;
inline constexpr int kExitCheckIncomplete = 3;

// What a command handler returns: an exit code and an optional error, which
// the entry point prints as one line on standard error whatever the code.
struct CommandResult {
  int code = kExitOK;
  std::optional<Error> error;
  // Failures that did not end the command (a task whose shell could not be
  // started): on a terminal only, the entry point follows the command's
  // output with their hints, each once.
  std::vector<Error> hints;
};

// Ends the command with exit code `code` and `err`.
inline CommandResult Exit(int code, Error err) {
  return CommandResult{.code = code, .error = std::move(err), .hints = {}};
}

// One step of a handler: its value, or the exit code and error that end the
// command.
template <class T>
using Step = std::expected<T, CommandResult>;

// `r` as a step: a failure ends the command with exit code `code` and the
// error unchanged.
template <class T>
Step<T> OrExit(int code, ErrorOr<T> r) {
  if (!r) {
    return std::unexpected(Exit(code, std::move(r).error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Builds the service client from the global options; New's error unchanged.
ErrorOr<client::Client> newAPI(const GlobalOptions& opts);

// A new error from a printf-like format; %w keeps the error reachable.
inline Error errf(std::string_view format, std::initializer_list<FormatArg> args = {}) {
  return Errorf(format, args);
}

// Writes `b`, then one line feed as a second write.
void printJSON(Writer& out, std::string_view b);

// The injected lab token; none ends the command with exit code 2 and
// "auth required: LAB_SESSION_TOKEN not found".
Step<std::string> RequireLabToken();

// The error `text` for a lab session id that meta.json did not give, with
// `cause`, the error that reading it gave, reachable (a damaged file's path)
// and the NoLabSession detail when there is no meta.json at all.
Error MissingSessionID(std::string text, const Error& cause);

// How a command shows its outcome.
enum class OutputFormat { kReport, kJSON, kPrettyJSON };

// The --json and --pretty options of a command that offers JSON output,
// defined on `set` when constructed. Either selects JSON; --pretty also
// indents it.
class OutputFlags {
 public:
  explicit OutputFlags(OptionSet& set);
  OutputFlags(const OutputFlags&) = delete;
  OutputFlags& operator=(const OutputFlags&) = delete;

  // The format the parsed options select.
  OutputFormat Format() const;

 private:
  const bool* json_;
  const bool* pretty_;
};

// The JSON writing style of a JSON format: indented for kPrettyJSON, else
// compact.
json::Encoder::Style JSONStyle(OutputFormat format);

// A record as JSON text without the final line feed.
ErrorOr<std::string> EncodeJSON(const checker::Result& result, json::Encoder::Style style);
template <class T>
requires requires(json::Encoder& enc, const T& record) {
  client::Encode(enc, record);
}
ErrorOr<std::string> EncodeJSON(const T& record, json::Encoder::Style style) {
  json::Encoder enc(style);
  client::Encode(enc, record);
  return enc.Take();
}

// Writes `record` to `out` in `format`: the human report through `report`,
// or the record's JSON (EncodeJSON) with printJSON. A record that cannot be
// encoded ends the command with exit code 1 and the encoder's error, and
// nothing is written.
template <class T>
Step<void> PrintRecord(Writer& out, OutputFormat format, const T& record,
                       void (*report)(Writer&, const T&)) {
  if (format == OutputFormat::kReport) {
    report(out, record);
    return {};
  }
  auto encoded = EncodeJSON(record, JSONStyle(format));
  if (!encoded) {
    return std::unexpected(Exit(kExitFailure, std::move(encoded).error()));
  }
  printJSON(out, *encoded);
  return {};
}

}  // namespace tarnwick::app

// Evaluates `step` (an app::Step); when it ends the command, the enclosing
// handler returns its exit code and error, otherwise `var` is declared
// holding the value.
// NOLINTBEGIN(bugprone-macro-parentheses): `var` is a declaration.
#define TW_ASSIGN_OR_EXIT(var, step)                             \
  auto TW_TRY_CONCAT(tw_step_, __LINE__) = (step);               \
  if (!TW_TRY_CONCAT(tw_step_, __LINE__)) {                      \
    return std::move(TW_TRY_CONCAT(tw_step_, __LINE__)).error(); \
  }                                                              \
  var = std::move(*TW_TRY_CONCAT(tw_step_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

// Evaluates `step` (an app::Step<void>); when it ends the command, the
// enclosing handler returns its exit code and error.
#define TW_EXIT_IF_ENDED(step)            \
  do {                                    \
    auto tw_step_ = (step);               \
    if (!tw_step_) {                      \
      return std::move(tw_step_).error(); \
    }                                     \
  } while (false)
