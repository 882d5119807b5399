/*
 * Runs logout: parses the arguments, removes the stored sign-in, then reports from the removal's
 * result what went and what stayed.
 */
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
  // This must precede the removal: a mistaken option or -h ends the command here with the sign-in
  // untouched.
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, set.Parse(args)));
  auto gone = auth::RemoveSignIn(ctx);
  if (!gone) {
    return Exit(kExitFailure, errf("logout: %s", {gone.error().message()}));
  }
  // Nothing stored is no failure: this returns the same empty result as a removal does.
  if (!gone->removed) {
    out.Write(Format("Not signed in: no stored sign-in at %s.\n", {gone->path}));
    return {};
  }
  // With several paths removed, the front one is reported as the sign-in and `path` as the link.
  if (gone->removed_paths.size() > 1) {
    // A link and the file it led to.
    out.Write(Format("Signed out: removed the stored sign-in at %s and the link to it at %s.\n",
                     {gone->removed_paths.front(), gone->path}));
  } else {
    out.Write(Format("Signed out: removed the stored sign-in at %s.\n", {gone->path}));
  }
  if (!gone->kept_target.empty()) {
    out.Write(
        Format("Kept %s, which the link led to: it holds no sign-in.\n", {gone->kept_target}));
  }
  out.Write("The lab context on this machine is kept.\n");
  return {};
}

}  // namespace tarnwick::app
