/*
 * Gives the command handlers their shared steps: the service client, the lab token, error details
 * and the choice and encoding of output. A step that fails carries its exit code and error, so a
 * handler only passes them on. OutputFlags must be built before the options are parsed and asked
 * for its format afterwards.
 */
#include "app/common.h"

#include "auth/failures.h"
#include "auth/lab_context.h"

namespace tarnwick::app {

ErrorOr<client::Client> newAPI(const GlobalOptions& opts) {
  return client::Client::New(opts.APIURL, opts.Insecure);
}

void printJSON(Writer& out, std::string_view b) {
  out.Write(b);
  out.Write("\n");
}

Step<std::string> RequireLabToken() {
  auth::InjectedToken token = auth::ResolveInjectedLabToken();
  if (token.token.empty()) {
    return std::unexpected(Exit(
        kExitAuthRequired,
        Error::WithDetail("auth required: LAB_SESSION_TOKEN not found", auth::NoLabSession{})));
  }
  return std::move(token.token);
}

Error MissingSessionID(std::string text, const Error& cause) {
  // Only an absent file gets the NoLabSession detail; another cause is attached without it.
  if (cause.IsNotExist()) {
    return Error::WithDetail(std::move(text), auth::NoLabSession{}, cause);
  }
  return Error::WithCause(std::move(text), cause);
}

OutputFlags::OutputFlags(OptionSet& set)
    : json_(set.Bool("json", false, "output as JSON")),
      pretty_(set.Bool("pretty", false, "pretty JSON output")) {}

OutputFormat OutputFlags::Format() const {
  // --pretty wins, with or without --json.
  if (*pretty_) {
    return OutputFormat::kPrettyJSON;
  }
  return *json_ ? OutputFormat::kJSON : OutputFormat::kReport;
}

json::Encoder::Style JSONStyle(OutputFormat format) {
  return format == OutputFormat::kPrettyJSON ? json::Encoder::Style::kIndented
                                             : json::Encoder::Style::kCompact;
}

ErrorOr<std::string> EncodeJSON(const checker::Result& result, json::Encoder::Style style) {
  return checker::Encode(result, style);
}

}  // namespace tarnwick::app
