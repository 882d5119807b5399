#include "cli/run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/hints.h"
#include "base/context.h"
#include "base/format.h"
#include "base/options.h"
#include "cli/build_info.h"
#include "cli/explorer_note.h"
#include "client/url.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/process_init.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::cli {
namespace {

// The overall deadline of one command, the device sign-in and the check
// scripts included.
constexpr std::chrono::seconds kCommandTimeout{120};

// The value of environment variable `k` when it is non-empty, else `fallback`.
// Not trimmed: a value of blanks counts as set.
std::string envOr(std::string_view k, std::string_view fallback) {
  auto v = platform::GetEnv(k);
  if (v && !v->empty()) {
    return *v;
  }
  return std::string(fallback);
}

void printVersion(Writer& out) {
  out.Write(Format("tarnwick version %s\n", {kVersion}));
  out.Write(Format("commit: %s\n", {kCommit}));
  out.Write(Format("build_date: %s\n", {kBuildDate}));
}

// `version` as a command: further words are ignored.
app::CommandResult RunVersion(const Context&, const std::vector<std::string>&,
                              const app::GlobalOptions&, Writer& out, Writer&) {
  printVersion(out);
  return {};
}

// Every command word, in the order the usage line lists them: the handlers'
// table, then the words the entry point answers itself.
constexpr auto kAllCommands = [] {
  std::array<app::Command, std::size(app::kCommands) + 1> all{};
  std::ranges::copy(app::kCommands, all.begin());
  all.back() = {"version", {}, RunVersion};
  return all;
}();

// The command's name as the usage lines show it, "auth status" for example.
std::string CommandName(const app::Command& c) {
  std::string name(c.word);
  if (!c.subcommand.empty()) {
    name.append(" ").append(c.subcommand);
  }
  return name;
}

void printUsage() {
  std::string text = "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n";
  text += "commands: ";
  for (const app::Command& c : kAllCommands) {
    if (&c != kAllCommands.data()) {
      text += ", ";
    }
    text += CommandName(c);
  }
  text += "\n";
  platform::Stderr().Write(text);
}

// The command whose word is `word`, or null.
const app::Command* FindCommand(std::string_view word) {
  auto found = std::ranges::find(kAllCommands, word, &app::Command::word);
  return found == kAllCommands.end() ? nullptr : &*found;
}

// What the hints need to know of this run: the address in force and where it
// came from (an --api-url equal to the other source counts as that source).
app::HintSetting HintSettingFor(const std::string& api_url, const std::string& default_api_url,
                                std::string_view command) {
  app::AddressSource source = app::AddressSource::kDefault;
  if (api_url != default_api_url) {
    source = app::AddressSource::kFlag;
  } else if (auto env = platform::GetEnv("LAB_API_URL"); env && !env->empty()) {
    source = app::AddressSource::kEnvironment;
  }
  return {api_url, source, std::string(command)};
}

// The command words for the "did you mean" hint.
std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const app::Command& c : kAllCommands) {
    if (std::ranges::find(words, c.word) == words.end()) {
      words.emplace_back(c.word);
    }
  }
  return words;
}

// Releases the request context on every way out of `run` once it exists.
class ContextRelease {
 public:
  explicit ContextRelease(const Context& ctx) : ctx_(ctx) {}
  ContextRelease(const ContextRelease&) = delete;
  ContextRelease& operator=(const ContextRelease&) = delete;
  ~ContextRelease() { ctx_.Cancel(); }

 private:
  const Context& ctx_;
};

}  // namespace

int run(const std::vector<std::string>& args) {
  platform::InitProcess();
  Writer& out = platform::Stdout();
  Writer& errOut = platform::Stderr();

  OptionSet global("tarnwick", errOut);
  // The usage block shows the default with its password masked, as errors
  // show every URL.
  const std::string default_api_url = envOr("LAB_API_URL", kDefaultAPIURL);
  std::string* api_url = global.String("api-url", default_api_url, "Tarnwick API URL",
                                       client::RedactURL(default_api_url));
  bool* insecure = global.Bool("insecure", false, "skip TLS verification (dev only)");
  bool* version = global.Bool("version", false, "show version information");
  if (auto parsed = global.Parse(args); !parsed) {
    errOut.Write(parsed.error().message() + "\n");
    return app::kExitFailure;
  }
  if (*version) {
    printVersion(out);
    return app::kExitOK;
  }
  const std::vector<std::string>& rest = global.Args();
  if (rest.empty()) {
    // Started from Explorer, the window would close before the usage could
    // be read.
    if (ShowExplorerNote(args, platform::CurrentConsole())) {
      errOut.Write(kExplorerNote);
      platform::WaitForKeyPress();
      return app::kExitFailure;
    }
    printUsage();
    return app::kExitFailure;
  }

  const Context ctx = Context::WithDeadlineIn(kCommandTimeout);
  ContextRelease release(ctx);

  const app::GlobalOptions opts{*api_url, *insecure};
  const std::string& cmd = rest.front();
  const std::vector<std::string> cmdArgs(rest.begin() + 1, rest.end());

  const app::Command* command = FindCommand(cmd);
  if (command == nullptr) {
    printUsage();
    if (platform::StderrIsTerminal()) {
      app::WriteHint(errOut, Error::WithDetail("", app::UnknownCommand(cmd, CommandWords())),
                     HintSettingFor(*api_url, default_api_url, cmd));
    }
    return app::kExitFailure;
  }
  if (!command->subcommand.empty() &&
      (cmdArgs.size() != 1 || cmdArgs.front() != command->subcommand)) {
    errOut.Write("usage: tarnwick " + CommandName(*command) + "\n");
    return app::kExitFailure;
  }
  app::CommandResult result = command->run(ctx, cmdArgs, opts, out, errOut);

  // The error is printed whatever the code, and the code is returned whether
  // or not there is an error.
  if (result.error) {
    errOut.Write(result.error->message() + "\n");
    // A person at a terminal also gets the next step.
    if (platform::StderrIsTerminal()) {
      app::WriteHint(errOut, *result.error, HintSettingFor(*api_url, default_api_url, cmd));
    }
  }
  return result.code;
}

}  // namespace tarnwick::cli
