#include "app/commands.h"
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
  auto done = auth::LoginDeviceFlow(
      ctx, api, *options.openBrowser ? auth::OpenBrowser::kYes : auth::OpenBrowser::kNo, p);
  if (!done) {
    // The rendered text, with the error chain kept for the hints.
    return Exit(kExitFailure,
                Error::WithCause("login failed: " + auth::PrettyError(done.error()), done.error()));
  }
  return {};
}

}  // namespace tarnwick::app
