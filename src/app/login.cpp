#include <chrono>
#include <string>

#include "app/commands.h"
#include "auth/credentials.h"
#include "auth/device_flow.h"
#include "base/options.h"

namespace tarnwick::app {
namespace {

// The sign-in's output: each Printf is one write to `out`.
class printer final : public auth::Printer {
 public:
  explicit printer(Writer& out) : out_(out) {}
  void Printf(std::string_view format, std::initializer_list<FormatArg> args) override {
    out_.Write(Format(format, args));
  }

 private:
  Writer& out_;
};

// "2 minutes left", "1 minute left", "less than a minute left".
std::string MinutesLeft(std::chrono::seconds left) {
  if (left.count() < 60) {
    return "less than a minute left";
  }
  std::int64_t minutes = (left.count() + 30) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute left" : " minutes left");
}

// What a person at a terminal sees while the sign-in runs: why the browser
// did not open, and a line each time the minutes left change while the
// approval is awaited.
auth::FlowNotices TerminalNotices(std::string& last_shown) {
  auth::FlowNotices notices;
  notices.browser_not_opened = [](std::string_view why) {
    auth::NoticeOnTerminal("note: the browser could not be opened (" + std::string(why) +
                           "): open the address above yourself");
  };
  notices.waiting = [&last_shown](std::chrono::seconds left) {
    std::string line =
        "waiting for the sign-in to be approved in the browser: " + MinutesLeft(left);
    if (line != last_shown) {
      last_shown = line;
      auth::NoticeOnTerminal(line);
    }
  };
  return notices;
}

// The options of `login`.
struct LoginOptions {
  explicit LoginOptions(OptionSet& set)
      : openBrowser(set.Bool("open-browser", false, "open browser automatically")) {}
  bool* openBrowser;
};

}  // namespace

void DefineLoginOptions(OptionSet& set) {
  [[maybe_unused]] LoginOptions options(set);
}

CommandResult RunLogin(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet set("login", errOut);
  const LoginOptions options(set);
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, set.Parse(args)));
  TW_ASSIGN_OR_EXIT(client::Client api, OrExit(kExitFailure, newAPI(opts)));
  printer p(out);
  std::string last_shown;
  auto done = auth::LoginDeviceFlow(
      ctx, api, *options.openBrowser ? auth::OpenBrowser::kYes : auth::OpenBrowser::kNo, p, {},
      TerminalNotices(last_shown));
  if (!done) {
    // The rendered text, with the error chain kept for the hints.
    return Exit(kExitFailure,
                Error::WithCause("login failed: " + auth::PrettyError(done.error()), done.error()));
  }
  auth::NoticeOnTerminal(
      "next: run \"tarnwick start LAB\" with the name of a lab from your course");
  return {};
}

}  // namespace tarnwick::app
