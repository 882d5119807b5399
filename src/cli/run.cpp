#include "cli/run.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/hints.h"
#include "base/build_info.h"
#include "base/context.h"
#include "base/format.h"
#include "base/options.h"
#include "cli/complete.h"
#include "cli/explorer_note.h"
#include "cli/help.h"
#include "client/http_client.h"
#include "client/url.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/process_init.h"
#include "platform/script_command.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::cli {
namespace {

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
  out.Write(Format("tarnwick version %s\n", {build::kVersion}));
  out.Write(Format("commit: %s\n", {build::kCommit}));
  out.Write(Format("build_date: %s\n", {build::kBuildDate}));
}

// The global options.
struct GlobalFlags {
  explicit GlobalFlags(OptionSet& global) {
    // The usage block shows the default with its password masked, as errors
    // show every URL.
    // LAB_API_URL is read here only: set and not empty, it is the default.
    env_api_url = envOr("LAB_API_URL", "");
    default_api_url = env_api_url.empty() ? std::string(build::kDefaultAPIURL) : env_api_url;
    api_url = global.String("api-url", default_api_url, "Tarnwick API URL",
                            client::RedactURL(default_api_url));
    insecure = global.Bool("insecure", false, "skip TLS verification (dev only)");
    version = global.Bool("version", false, "show version information");
    // Help and completion say what the options are for in a learner's words;
    // the usage block keeps its texts.
    global.Hint("api-url", {.name = "URL",
                            .help = "the address of the lab service, when your course gives one"});
    global.Hint("insecure",
                {.help = "do not check the service's certificate (only for a test service)"});
    global.Hint("version", {.help = "show the version, the commit and the build date"});
  }
  std::string env_api_url;      // LAB_API_URL, empty when unset or empty
  std::string default_api_url;  // LAB_API_URL, else the built-in default
  std::string* api_url;
  bool* insecure;
  bool* version;
};

void DefineGlobalOptions(OptionSet& set) {
  [[maybe_unused]] GlobalFlags flags(set);
}

// `version` as a command: further words are ignored.
app::CommandResult RunVersion(const Context&, const std::vector<std::string>&,
                              const app::GlobalOptions&, Writer& out, Writer&) {
  printVersion(out);
  return {};
}

app::CommandResult RunHelp(const Context&, const std::vector<std::string>& args,
                           const app::GlobalOptions&, Writer& out, Writer&);
std::vector<std::string> CommandWords();
app::CommandResult RunComplete(const Context&, const std::vector<std::string>& args,
                               const app::GlobalOptions&, Writer& out, Writer&);

// Every command word, in the order the usage line lists them: the handlers'
// table, then the words the entry point answers itself.
constexpr auto kAllCommands = [] {
  std::array<app::Command, std::size(app::kCommands) + 1> all{};
  std::ranges::copy(app::kCommands, all.begin());
  all.back() = {.word = "version",
                .run = RunVersion,
                .summary = "show the version, the commit and the build date",
                .example = "tarnwick version"};
  return all;
}();

// The words a person may type: the usage line's, then help, which it does
// not list.
constexpr auto kOfferedCommands = [] {
  std::array<app::Command, std::size(kAllCommands) + 1> all{};
  std::ranges::copy(kAllCommands, all.begin());
  all.back() = {.word = kHelpWord,
                .run = RunHelp,
                .summary = "show the commands, or the options of one command and an example",
                .example = "tarnwick help start"};
  return all;
}();

// What the completion scripts call.
constexpr app::Command kCompleteCommand{.word = kCompleteWord, .run = RunComplete};

constexpr std::string_view kUsageLine =
    "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>";

void printUsage() {
  std::string text = std::string(kUsageLine) + "\n";
  text += "commands: ";
  bool first = true;
  for (const app::Command& c : kAllCommands) {
    if (!c.listed) {
      continue;
    }
    if (!first) {
      text += ", ";
    }
    first = false;
    text += CommandName(c);
  }
  text += "\n";
  platform::Stderr().Write(text);
}

// How the words after a shared command word pick its command: the command
// runs only with its subcommand as the one word after it (anything else is
// the first command's usage error), while help goes by the first word.
enum class SubcommandMatch { kOnlyWord, kFirstWord };

// The command whose word is `word`, or null. Of the commands that share a
// word, the one whose subcommand `args` names as `match` says, else the first.
const app::Command* FindCommand(std::string_view word, std::span<const std::string> args,
                                SubcommandMatch match) {
  if (word == kCompleteWord) {
    return &kCompleteCommand;
  }
  const app::Command* first = nullptr;
  for (const app::Command& c : kOfferedCommands) {
    if (c.word != word) {
      continue;
    }
    const bool named = !args.empty() && args.front() == c.subcommand &&
                       (match == SubcommandMatch::kFirstWord || args.size() == 1);
    if (!c.subcommand.empty() && named) {
      return &c;
    }
    if (first == nullptr) {
      first = &c;
    }
  }
  return first;
}

// `help [COMMAND]`, on standard output.
app::CommandResult RunHelp(const Context&, const std::vector<std::string>& args,
                           const app::GlobalOptions&, Writer& out, Writer&) {
  if (args.empty() || args.front().starts_with('-')) {
    out.Write(OverviewHelp(kUsageLine, kOfferedCommands, DefineGlobalOptions));
    return {};
  }
  const app::Command* command = FindCommand(
      args.front(), std::span<const std::string>(args).subspan(1), SubcommandMatch::kFirstWord);
  if (command == nullptr || command == &kCompleteCommand) {
    return app::Exit(
        app::kExitFailure,
        Error::WithDetail(Format("no command %q; \"tarnwick help\" lists them", {args.front()}),
                          app::UnknownCommand(args.front(), CommandWords(), "tarnwick help")));
  }
  out.Write(CommandHelp(*command));
  return {};
}

// `__complete N [WORD...]`: see cli/complete.h.
app::CommandResult RunComplete(const Context&, const std::vector<std::string>& args,
                               const app::GlobalOptions&, Writer& out, Writer&) {
  std::size_t before = 0;
  const std::string_view count = args.empty() ? std::string_view() : args.front();
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), before);
  if (count.empty() || ec != std::errc() || end != count.data() + count.size()) {
    return app::Exit(app::kExitFailure, Error("usage: tarnwick __complete N [WORD...]"));
  }
  const std::span<const std::string> words(args.begin() + 1, args.end());
  std::string text;
  for (const Completion& c : Complete(kOfferedCommands, DefineGlobalOptions, words, before)) {
    text += c.word;
    if (!c.description.empty()) {
      text += "\t" + c.description;
    }
    text += "\n";
  }
  out.Write(text);
  return {};
}

// What the hints need to know of this run: the address in force and where it
// came from (an --api-url equal to the other source counts as that source).
app::HintSetting HintSettingFor(const std::string& api_url, const GlobalFlags& flags,
                                std::string_view command, bool insecure = false) {
  app::AddressSource source = app::AddressSource::kDefault;
  if (api_url != flags.default_api_url) {
    source = app::AddressSource::kFlag;
  } else if (!flags.env_api_url.empty()) {
    source = app::AddressSource::kEnvironment;
  }
  return {api_url, source, std::string(command), insecure, DefineGlobalOptions};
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

// The error whose hint a person at a terminal gets for `err`, the failure of
// `command`: for a command that talks to the service, an address that
// cannot work is judged before anything else, whatever failed first (a
// missing sign-in, say), since nothing mends until it is put right.
Error HintSubject(const Error& err, const app::Command& command, std::string_view api_url) {
  static constexpr std::string_view kServiceWords[] = {"login", "start", "whoami", "check",
                                                       "submit"};
  const bool talks = std::ranges::find(kServiceWords, command.word) != std::end(kServiceWords);
  if (talks && err.Find<client::UnusableAddress>() == nullptr &&
      !client::IsUsableAddress(api_url)) {
    return Error::WithDetail(err.message(), client::UnusableAddress{});
  }
  return err;
}

// The hints of a command's outcome: its error's, judged by HintSubject,
// then those of the failures that did not end it, each once.
void WriteHints(Writer& errOut, const app::CommandResult& result, const app::Command& command,
                const app::HintSetting& setting) {
  if (result.error) {
    app::WriteHint(errOut, HintSubject(*result.error, command, setting.api_url), setting);
  }
  std::vector<std::string> shown;
  for (const Error& e : result.hints) {
    auto text = app::HintFor(e, setting);
    if (text && std::ranges::find(shown, *text) == shown.end()) {
      shown.push_back(*text);
      app::WriteHint(errOut, e, setting);
    }
  }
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

// An option mistake on a terminal: its message once, and what to type
// instead, in place of the message, the usage block and the message again.
void ReportOptionSlip(Writer& errOut, const Error& error, std::string command,
                      const std::vector<std::string>& words, app::OptionDefiner define,
                      const app::HintSetting& setting) {
  StringWriter unused;
  OptionSet set("", unused);
  if (define != nullptr) {
    define(set);
  }
  errOut.Write(error.message() + "\n");
  app::WriteHint(
      errOut,
      Error::WithDetail(error.message(), app::OptionSlip(std::move(command), words, set.Entries()),
                        error),
      setting);
}

// A parse of the global options that failed. On a terminal, help stands in
// for the usage block that a parse meeting --help writes, and a mistake is
// told in one line with what to type instead; elsewhere the parse has
// written its message and usage block, and the error follows.
void ReportGlobalParseFailure(const Error& error, bool terminal,
                              const std::vector<std::string>& args, const GlobalFlags& flags,
                              Writer& errOut) {
  if (terminal && error.Find<HelpRequested>() != nullptr) {
    errOut.Write(OverviewHelp(kUsageLine, kOfferedCommands, DefineGlobalOptions));
    return;
  }
  if (terminal) {
    ReportOptionSlip(errOut, error, "", args, DefineGlobalOptions,
                     HintSettingFor(flags.default_api_url, flags, ""));
    return;
  }
  errOut.Write(error.message() + "\n");
}

// On a terminal, a mistake in a command's options is told before its handler
// runs, in one line with what to type instead (the handler's own parse would
// fail the same way, before doing anything). True when it was.
bool ReportedCommandSlip(const app::Command& command, const std::vector<std::string>& args,
                         const app::HintSetting& setting, Writer& errOut) {
  if (!command.subcommand.empty() || command.options == nullptr) {
    return false;
  }
  StringWriter unused;
  OptionSet set(std::string(command.word), unused);
  command.options(set);
  auto parsed = set.Parse(args);
  if (parsed) {
    return false;
  }
  ReportOptionSlip(errOut, parsed.error(), CommandName(command), args, command.options, setting);
  return true;
}

// On a terminal, a command's --help shows its help, and a mistake in its
// options is told in one line with what to type instead, each with the exit
// code of the usage it replaces. True when one was.
bool ToldOnTerminal(const app::Command& command, const std::vector<std::string>& args,
                    const app::HintSetting& setting, Writer& errOut) {
  const app::Command* asked = FindCommand(command.word, args, SubcommandMatch::kFirstWord);
  if (AsksForHelp(*asked, args)) {
    errOut.Write(CommandHelp(*asked));
    return true;
  }
  return ReportedCommandSlip(command, args, setting, errOut);
}

// The whole entry logic but the check of standard output: the handler's
// exit code, its error already printed.
int RunCommand(const std::vector<std::string>& args) {
  Writer& out = platform::Stdout();
  Writer& errOut = platform::Stderr();

  // On a terminal, what the parse writes is held back: help, or a mistake
  // told in one line, is shown in its place.
  const bool terminal = platform::StderrIsTerminal();
  StringWriter held;
  OptionSet global("tarnwick", terminal ? held : errOut);
  const GlobalFlags flags(global);
  std::string* api_url = flags.api_url;
  bool* insecure = flags.insecure;
  bool* version = flags.version;
  if (auto parsed = global.Parse(args); !parsed) {
    ReportGlobalParseFailure(parsed.error(), terminal, args, flags, errOut);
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
    if (terminal) {
      app::WriteHint(errOut, Error::WithDetail("", app::NoCommandWord{}),
                     HintSettingFor(*api_url, flags, ""));
    }
    return app::kExitFailure;
  }

  const Context ctx = Context::WithDeadlineIn(platform::kCommandBudget);
  ContextRelease release(ctx);

  const app::GlobalOptions opts{*api_url, *insecure};
  const std::string& cmd = rest.front();
  const std::vector<std::string> cmdArgs(rest.begin() + 1, rest.end());

  const app::Command* command = FindCommand(cmd, cmdArgs, SubcommandMatch::kOnlyWord);
  if (command == nullptr) {
    printUsage();
    if (terminal) {
      app::WriteHint(errOut, Error::WithDetail("", app::UnknownCommand(cmd, CommandWords())),
                     HintSettingFor(*api_url, flags, cmd));
    }
    return app::kExitFailure;
  }
  if (terminal &&
      ToldOnTerminal(*command, cmdArgs, HintSettingFor(*api_url, flags, cmd, *insecure), errOut)) {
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
  }
  // A person at a terminal also gets the next step.
  if (terminal) {
    WriteHints(errOut, result, *command, HintSettingFor(*api_url, flags, cmd, *insecure));
  }
  return result.code;
}

// A report or JSON that did not reach standard output is no success: the
// failure is said once and the exit code 0 becomes 1. A reader that closed
// the pipe early (`| head -1`) wanted no more: nothing is said and the code
// stays the command's own, whose work (the sync of a check) is done.
int FinishOutput(int code) {
  auto failure = platform::StdoutFailure();
  if (!failure || failure->reader_gone) {
    return code;
  }
  platform::Stderr().Write("write standard output: " + failure->message + "\n");
  return code == app::kExitOK ? app::kExitFailure : code;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  platform::InitProcess();
  return FinishOutput(RunCommand(args));
}

}  // namespace tarnwick::cli
