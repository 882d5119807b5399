#include "app/whoami.h"

#include "app/commands.h"
#include "auth/credentials.h"

namespace tarnwick::app {

// Each value is written where it lies: a service may send one of any
// length, which is not copied again to be printed.
void printWhoAmI(Writer& out, const client::MeResponse& me) {
  out.Write("Current user\n");
  for (const auto& [label, value] : {std::pair<std::string_view, const std::string&>{"ID: ", me.ID},
                                     {"Username: ", me.Username},
                                     {"Email: ", me.Email}}) {
    out.Write(label);
    out.Write(value);
    out.Write("\n");
  }
}

void DefineWhoAmIOptions(OptionSet& set) {
  [[maybe_unused]] OutputFlags output(set);
}

CommandResult RunWhoAmI(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet set("whoami", errOut);
  OutputFlags output(set);
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, set.Parse(args)));
  TW_ASSIGN_OR_EXIT(client::Client api, OrExit(kExitFailure, newAPI(opts)));

  auto tok = auth::ResolveUserAccessToken(ctx, api);
  if (!tok) {
    // No credentials file yet is the one case that only a sign-in mends; a
    // refused refresh is the service's own 401 and keeps its text.
    if (tok.error().IsNotExist()) {
      return Exit(kExitAuthRequired,
                  Error::WithCause("auth required: run tarnwick login", tok.error()));
    }
    // So is a sign-in that another service issued: its tokens are not sent
    // to this one.
    if (client::IsUnauthorized(tok.error()) ||
        tok.error().Find<auth::SignInOfAnotherService>() != nullptr) {
      return Exit(kExitAuthRequired, tok.error());
    }
    return Exit(kExitFailure, tok.error());
  }

  auto me = api.GetMe(ctx, tok->AccessToken);
  if (!me) {
    int code = client::IsUnauthorized(me.error()) ? kExitAuthRequired : kExitFailure;
    return Exit(code, me.error());
  }

  TW_EXIT_IF_ENDED(PrintRecord(out, output.Format(), *me, printWhoAmI));
  return {};
}

}  // namespace tarnwick::app
