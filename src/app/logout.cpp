#include "app/commands.h"
#include "auth/credentials.h"
#include "base/options.h"

namespace tarnwick::app {

// logout has no options of its own; -h shows that.
void DefineLogoutOptions(OptionSet& /*set*/) {}

CommandResult RunLogout(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& /*opts*/, Writer& out, Writer& errOut) {
  OptionSet set("logout", errOut);
  DefineLogoutOptions(set);
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, set.Parse(args)));
  auto gone = auth::RemoveSignIn(ctx);
  if (!gone) {
    return Exit(kExitFailure, errf("logout: %s", {gone.error().message()}));
  }
  if (!gone->removed) {
    out.Write(Format("Not signed in: no stored sign-in at %s.\n", {gone->path}));
    return {};
  }
  out.Write(Format("Signed out: removed the stored sign-in at %s.\n", {gone->path}));
  out.Write("The lab context on this machine is kept.\n");
  return {};
}

}  // namespace tarnwick::app
