#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/common.h"
#include "base/context.h"
#include "base/io.h"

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
// `doctor`: what this machine looks like to tarnwick, one line per fact with
// ok, warn or fail; exit code 1 when anything fails.
CommandResult RunDoctor(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
// `auth status`: prints where tokens would come from; never fails.
CommandResult RunAuthStatus(const GlobalOptions& opts, Writer& out);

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
// that one word after its own and nothing else.
struct Command {
  std::string_view word;
  std::string_view subcommand;
  Handler run;
};

// The commands with a handler here, in the order the usage line lists them.
// Command words are matched byte for byte: no case folding, no abbreviations.
inline constexpr Command kCommands[] = {
    {"login", {}, RunLogin},   {"start", {}, RunStart},   {"whoami", {}, RunWhoAmI},
    {"check", {}, RunCheck},   {"submit", {}, RunSubmit}, {"auth", "status", RunAuthStatusCommand},
    {"doctor", {}, RunDoctor},
};

// Command words the usage line leaves out: added for people, while the line
// stays exactly as scripts and documents know it.
inline constexpr std::string_view kUnlistedCommands[] = {"doctor"};

}  // namespace tarnwick::app
