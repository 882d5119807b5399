/*
 * Asks the service to start a lab for the signed-in user and keeps the session id and lab token in
 * the local lab context. The command line is parsed first, then the user's access token is
 * resolved, then the request goes out; a failure at one step ends the command before the next. The
 * report is written last, once the context is saved.
 */
#include "app/start.h"
#include "app/commands.h"
#include "auth/credentials.h"
#include "auth/lab_context.h"
#include "base/text.h"
#include "base/time.h"

namespace tarnwick::app {
namespace {

// The options of `start`.
struct StartOptions {
  explicit StartOptions(OptionSet& set)
      : mode(set.String("mode", "local", "lab mode: local|remote")),
        noResume(set.Bool("no-resume", false, "always create a new session")),
        labID(set.String("lab-id", "", "start using explicit lab UUID")) {
    set.Hint("mode", {.name = "MODE", .words = {kLabModes.begin(), kLabModes.end()}});
    set.Hint("lab-id", {.name = "UUID"});
  }
  std::string* mode;
  bool* noResume;
  std::string* labID;
};

}  // namespace

void DefineStartOptions(OptionSet& set) {
  [[maybe_unused]] StartOptions options(set);
}

CommandResult RunStart(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet set("start", errOut);
  const StartOptions options(set);
  std::string* mode = options.mode;
  bool* noResume = options.noResume;
  std::string* labID = options.labID;
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, set.Parse(args)));
  // Every word from the first positional one on belongs to the slug, even
  // words that look like options.
  std::string labSlug(TrimSpace(Join(set.Args(), " ")));
  // One of the two is enough: with only --lab-id the slug goes out empty, and an id of spaces
  // counts as none.
  if (IsBlank(*labID) && labSlug.empty()) {
    return Exit(kExitFailure, errf("usage: tarnwick start <lab-slug> [--mode local|remote]"));
  }
  TW_ASSIGN_OR_EXIT(client::Client api, OrExit(kExitFailure, newAPI(opts)));
  auto tok = auth::ResolveUserAccessToken(ctx, api);
  // Whatever kept the token from being resolved, an unreadable credentials file included, ends
  // with this exit code.
  if (!tok) {
    return Exit(kExitAuthRequired, errf("auth required: run tarnwick login (%w)", {tok.error()}));
  }

  client::StartLabRequest req;
  req.LabID = std::string(TrimSpace(*labID));
  req.LabSlug = labSlug;
  req.Mode = std::string(TrimSpace(*mode));
  req.ResumeIfActive = !*noResume;
  auto answer = api.StartLab(ctx, tok->AccessToken, req);
  if (!answer) {
    // The same text; what was sent stays with it for the hint.
    StartSent sent;
    // The positional words are the tail of args, so dropping as many from the end leaves the
    // options as typed: of `--mode remote intro lab`, two words are positional and `--mode remote`
    // stays.
    sent.options.assign(args.begin(), args.end() - static_cast<std::ptrdiff_t>(set.Args().size()));
    sent.positional = set.Args();
    sent.lab_slug = req.LabSlug;
    sent.lab_id = req.LabID;
    sent.mode = req.Mode;
    const Error& error = answer.error();
    return Exit(kExitFailure, Error::WithDetail(error.message(), std::move(sent), error));
  }
  const client::StartLabResponse& started = *answer;
  // The lab token goes to the lab context only; it is never printed.
  if (auto saved = auth::SaveLabContext(started.LabSessionID, started.LabToken); !saved) {
    // The service has started the session by now, so the text says both what worked and what did
    // not.
    return Exit(kExitFailure,
                errf("started lab but failed to save local lab context: %w", {saved.error()}));
  }

  out.Write(Format("Lab started: %s (%s)\n", {started.Lab.Title, started.Lab.Slug}));
  out.Write(Format("Session ID: %s\n", {started.LabSessionID}));
  out.Write(Format("Token expires at: %s\n", {FormatRFC3339(started.ExpiresAt)}));
  out.Write("Next: run `tarnwick check` then `tarnwick submit`\n");
  return {};
}

}  // namespace tarnwick::app
