#include "cli/run.h"

#include <chrono>
#include <string_view>

#include "app/commands.h"
#include "app/common.h"
#include "base/context.h"
#include "base/format.h"
#include "base/options.h"
#include "cli/build_info.h"
#include "client/url.h"
#include "platform/env.h"
#include "platform/process_init.h"
#include "platform/stdio.h"

namespace tarnwick::cli {
namespace {

// The overall deadline of one command, the device sign-in and the check
// scripts included.
constexpr std::chrono::seconds kCommandTimeout{120};

using Handler = app::CommandResult (*)(const Context&, const std::vector<std::string>&,
                                       const app::GlobalOptions&, Writer&, Writer&);

struct Command {
  std::string_view word;
  Handler run;
};

// Command words are matched byte for byte: no case folding, no abbreviations.
constexpr Command kCommands[] = {
    {"check", app::RunCheck},   {"login", app::RunLogin},   {"start", app::RunStart},
    {"submit", app::RunSubmit}, {"whoami", app::RunWhoAmI},
};

// The value of environment variable `k` when it is non-empty, else `fallback`.
// Not trimmed: a value of blanks counts as set.
std::string envOr(std::string_view k, std::string_view fallback) {
  auto v = platform::GetEnv(k);
  if (v && !v->empty()) {
    return *v;
  }
  return std::string(fallback);
}

void printUsage() {
  platform::Stderr().Write(
      "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
      "commands: login, start, whoami, check, submit, auth status, version\n");
}

void printVersion(Writer& out) {
  out.Write(Format("tarnwick version %s\n", {kVersion}));
  out.Write(Format("commit: %s\n", {kCommit}));
  out.Write(Format("build_date: %s\n", {kBuildDate}));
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
    printUsage();
    return app::kExitFailure;
  }

  const Context ctx = Context::WithDeadlineIn(kCommandTimeout);
  ContextRelease release(ctx);

  const app::GlobalOptions opts{*api_url, *insecure};
  const std::string& cmd = rest.front();
  const std::vector<std::string> cmdArgs(rest.begin() + 1, rest.end());

  app::CommandResult result;
  if (cmd == "auth") {
    if (cmdArgs.size() != 1 || cmdArgs.front() != "status") {
      errOut.Write("usage: tarnwick auth status\n");
      return app::kExitFailure;
    }
    result = app::RunAuthStatus(opts, out);
  } else if (cmd == "version") {
    printVersion(out);
    return app::kExitOK;
  } else {
    const Command* found = nullptr;
    for (const Command& c : kCommands) {
      if (c.word == cmd) {
        found = &c;
      }
    }
    if (found == nullptr) {
      printUsage();
      return app::kExitFailure;
    }
    result = found->run(ctx, cmdArgs, opts, out, errOut);
  }

  // The error is printed whatever the code, and the code is returned whether
  // or not there is an error.
  if (result.error) {
    errOut.Write(result.error->message() + "\n");
  }
  return result.code;
}

}  // namespace tarnwick::cli
