#include "app/whoami.h"

#include "app/commands.h"
#include "auth/credentials.h"
#include "base/json.h"
#include "base/options.h"

namespace tarnwick::app {

void printWhoAmI(Writer& out, const client::MeResponse& me) {
  out.Write("Current user\n");
  out.Write(Format("ID: %s\n", {me.ID}));
  out.Write(Format("Username: %s\n", {me.Username}));
  out.Write(Format("Email: %s\n", {me.Email}));
}

CommandResult RunWhoAmI(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet set("whoami", errOut);
  bool* asJSON = set.Bool("json", false, "output as JSON");
  bool* pretty = set.Bool("pretty", false, "pretty JSON output");
  if (auto parsed = set.Parse(args); !parsed) {
    return Exit(kExitFailure, parsed.error());
  }
  auto api = newAPI(opts);
  if (!api) {
    return Exit(kExitFailure, api.error());
  }

  auto tok = auth::ResolveUserAccessToken(ctx, *api);
  if (!tok) {
    // No credentials file yet is the one case that only a sign-in mends; a
    // refused refresh is the service's own 401 and keeps its text.
    if (tok.error().IsNotExist()) {
      return Exit(kExitAuthRequired, errf("auth required: run tarnwick login"));
    }
    if (client::IsUnauthorized(tok.error())) {
      return Exit(kExitAuthRequired, tok.error());
    }
    return Exit(kExitFailure, tok.error());
  }

  auto me = api->GetMe(ctx, tok->AccessToken);
  if (!me) {
    int code = client::IsUnauthorized(me.error()) ? kExitAuthRequired : kExitFailure;
    return Exit(code, me.error());
  }

  if (*asJSON || *pretty) {
    json::Encoder enc(*pretty ? json::Encoder::Style::kIndented : json::Encoder::Style::kCompact);
    client::Encode(enc, *me);
    printJSON(out, enc.str());
  } else {
    printWhoAmI(out, *me);
  }
  return {};
}

}  // namespace tarnwick::app
