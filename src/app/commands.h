#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/common.h"
#include "base/context.h"
#include "base/io.h"
#include "base/options.h"

namespace tarnwick::app {

// Command handlers. Each parses `args` (the words after the command word)
// with its own option set, writes its normal output to `out` and its option
// errors and usage to `errOut`, and returns its exit code and error; it never
// prints its own failure.
CommandResult RunLogin(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunStart(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunWhoAmI(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunCheck(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunSubmit(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
// `logout` and `auth logout`: removes the stored sign-in.
CommandResult RunLogout(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
// `doctor`: what this machine looks like to tarnwick, one line per fact with
// ok, warn or fail; exit code 1 when anything fails.
CommandResult RunDoctor(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
// `auth status`: prints where tokens would come from; never fails.
CommandResult RunAuthStatus(const GlobalOptions& opts, Writer& out);

// Define on `set` the options that the handler of the same command defines
// and parses, for completion and help.
void DefineLoginOptions(OptionSet& set);
void DefineStartOptions(OptionSet& set);
void DefineWhoAmIOptions(OptionSet& set);
void DefineCheckOptions(OptionSet& set);
void DefineSubmitOptions(OptionSet& set);
void DefineLogoutOptions(OptionSet& set);
void DefineDoctorOptions(OptionSet& set);
using OptionDefiner = void (*)(OptionSet& set);

// What the entry point calls for a command: the handler's arguments, all of
// them whether it uses them or not.
using Handler = CommandResult (*)(const Context& ctx, const std::vector<std::string>& args,
                                  const GlobalOptions& opts, Writer& out, Writer& errOut);

// RunAuthStatus as a Handler.
inline CommandResult RunAuthStatusCommand(const Context&, const std::vector<std::string>&,
                                          const GlobalOptions& opts, Writer& out, Writer&) {
  return RunAuthStatus(opts, out);
}

// One command of the program. A command with a `subcommand` takes exactly
// that one word after its own and nothing else. `options` defines the
// command's options (null for a command without any); `summary` (one line)
// and `example` (a whole command line) are what help shows of it. Only
// `listed` commands are named in the usage lines; those lines are fixed, so
// later commands are not. A command with `same_as` is another word for the
// command of that name: help lists only that one, and names both in the
// help of each.
struct Command {
  std::string_view word;
  std::string_view subcommand = {};
  Handler run = nullptr;
  OptionDefiner options = nullptr;
  std::string_view summary = {};
  std::string_view example = {};
  bool listed = true;
  std::string_view same_as = {};
};

// The commands with a handler here, in the order the usage line lists them.
// Command words are matched byte for byte: no case folding, no abbreviations.
inline constexpr Command kCommands[] = {
    {"login",
     {},
     RunLogin,
     DefineLoginOptions,
     "sign in with a code that you confirm in a browser",
     "tarnwick login --open-browser"},
    {"start",
     {},
     RunStart,
     DefineStartOptions,
     "start a session of the lab with this slug (or resume yours) on this machine",
     "tarnwick start first-steps"},
    {"whoami",
     {},
     RunWhoAmI,
     DefineWhoAmIOptions,
     "show who you are signed in as",
     "tarnwick whoami --json"},
    {"check",
     {},
     RunCheck,
     DefineCheckOptions,
     "run the lab's task checks on this machine, send the results and submit the session",
     "tarnwick check --task NOTES_FILE --sync=false"},
    {"submit",
     {},
     RunSubmit,
     DefineSubmitOptions,
     "send the results (checked now or saved with check --json) and submit the session",
     "tarnwick submit --from result.json"},
    {"auth", "status", RunAuthStatusCommand, nullptr,
     "show where your sign-in comes from, without asking the service", "tarnwick auth status"},
    {.word = "logout",
     .run = RunLogout,
     .options = DefineLogoutOptions,
     .summary = "sign out: remove the stored sign-in from this machine (the lab context stays)",
     .example = "tarnwick logout",
     .listed = false,
     .same_as = "auth logout"},
    {.word = "auth",
     .subcommand = "logout",
     .run = RunLogout,
     .summary = "sign out: remove the stored sign-in from this machine (the lab context stays)",
     .example = "tarnwick auth logout",
     .listed = false},
    {.word = "doctor",
     .run = RunDoctor,
     .options = DefineDoctorOptions,
     .summary = "say what this machine looks like to tarnwick, for a support ticket",
     .example = "tarnwick doctor",
     .listed = false},
};

}  // namespace tarnwick::app
