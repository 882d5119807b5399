#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/format.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

const std::string kUsageLines =
    "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
    "commands: login, start, whoami, check, submit, auth status, version\n";

const std::string kAuthUsage = "usage: tarnwick auth status\n";

std::string VersionLines() {
  return Format("tarnwick version %s\ncommit: %s\nbuild_date: %s\n",
                {build::kVersion, build::kCommit, build::kBuildDate});
}

// The global set's usage block with `api_url` as the default in force.
std::string GlobalUsage(const std::string& api_url) {
  return Format(
      "Usage of tarnwick:\n"
      "  -api-url string\n"
      "    \tTarnwick API URL (default %q)\n"
      "  -insecure\n"
      "    \tskip TLS verification (dev only)\n"
      "  -version\n"
      "    \tshow version information\n",
      {api_url});
}

// An environment in which no command can find real credentials or a lab
// token: every location points into `dir`.
RunOptions IsolatedEnv(const TempDir& dir, std::optional<std::string> lab_api_url) {
  RunOptions o;
  o.env = {
      {"LAB_API_URL", std::move(lab_api_url)},
      {"LAB_SESSION_TOKEN", std::nullopt},
      {"HOME", dir.path()},
      {"APPDATA", dir.Join("appdata")},
      {"XDG_CONFIG_HOME", dir.Join("config")},
  };
  return o;
}

TEST(RunBinary, DispatchesAndPrintsExactly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> lab_api_url;
    int code;
    std::string out;
    std::string err;
  };
  const std::string env_url = "https://env.example.test";
  const std::string bool_err = "invalid boolean value \"maybe\" for -insecure: parse error\n";
  const std::string arg_err = "flag needs an argument: -api-url\n";
  const std::string undefined_err = "flag provided but not defined: -nope\n";
  const std::string syntax_err = "bad flag syntax: ---insecure\n";
  const Case cases[] = {
      {{}, std::nullopt, 1, "", kUsageLines},
      {{"--insecure"}, std::nullopt, 1, "", kUsageLines},
      {{"--version"}, std::nullopt, 0, VersionLines(), ""},
      {{"--version", "whoami"}, std::nullopt, 0, VersionLines(), ""},
      {{"-version=T", "--insecure=false", "bogus"}, std::nullopt, 0, VersionLines(), ""},
      {{"version"}, std::nullopt, 0, VersionLines(), ""},
      {{"version", "extra", "words"}, std::nullopt, 0, VersionLines(), ""},
      {{"--", "version"}, std::nullopt, 0, VersionLines(), ""},
      {{"Version"}, std::nullopt, 1, "", kUsageLines},
      {{"who"}, std::nullopt, 1, "", kUsageLines},
      {{"whoam"}, std::nullopt, 1, "", kUsageLines},
      {{""}, std::nullopt, 1, "", kUsageLines},
      {{"-"}, std::nullopt, 1, "", kUsageLines},
      {{"--insecure", "false", "whoami"}, std::nullopt, 1, "", kUsageLines},
      {{"auth"}, std::nullopt, 1, "", kAuthUsage},
      {{"auth", "status", "--json"}, std::nullopt, 1, "", kAuthUsage},
      {{"auth", "Status"}, std::nullopt, 1, "", kAuthUsage},
      {{"auth", "status", "status"}, std::nullopt, 1, "", kAuthUsage},
      {{"-h"}, env_url, 1, "", GlobalUsage(env_url) + "flag: help requested\n"},
      // A password in the default is masked, as in every error showing a URL.
      {{"-h"},
       "http://user:s3cret@env.example.test/",
       1,
       "",
       GlobalUsage("http://user:***@env.example.test/") + "flag: help requested\n"},
      {{"--api-url"},
       "http://user:s3cret@env.example.test/",
       1,
       "",
       arg_err + GlobalUsage("http://user:***@env.example.test/") + arg_err},
      {{"--help", "whoami"},
       std::nullopt,
       1,
       "",
       GlobalUsage(build::kDefaultAPIURL) + "flag: help requested\n"},
      {{"--api-url", "https://flag.test", "-help"},
       "",
       1,
       "",
       GlobalUsage(build::kDefaultAPIURL) + "flag: help requested\n"},
      {{"--insecure=maybe", "whoami"},
       std::nullopt,
       1,
       "",
       bool_err + GlobalUsage(build::kDefaultAPIURL) + bool_err},
      {{"--api-url"}, env_url, 1, "", arg_err + GlobalUsage(env_url) + arg_err},
      {{"--nope", "whoami"},
       std::nullopt,
       1,
       "",
       undefined_err + GlobalUsage(build::kDefaultAPIURL) + undefined_err},
      {{"---insecure", "whoami"},
       std::nullopt,
       1,
       "",
       syntax_err + GlobalUsage(build::kDefaultAPIURL) + syntax_err},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = RunTarnwick(c.args, IsolatedEnv(dir, c.lab_api_url));
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, c.code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(RunBinary, OptionsAfterTheCommandWordBelongToTheCommand) {
  TempDir dir;
  auto r = RunTarnwick({"whoami", "--insecure"}, IsolatedEnv(dir, std::nullopt));
  const std::string msg = "flag provided but not defined: -insecure\n";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The command's own set writes the message and its usage block; the entry
  // point prints the message once more.
  ASSERT_GT(r.err.size(), 2 * msg.size());
  EXPECT_EQ(r.err.substr(0, msg.size() + 17), msg + "Usage of whoami:\n");
  EXPECT_EQ(r.err.substr(r.err.size() - msg.size()), msg);
}

TEST(RunBinary, HandlerErrorIsPrintedOnceWithItsOwnCode) {
  // No credentials anywhere: whoami gives up before any request with the
  // sign-in exit code, and the entry point prints its error as one line.
  TempDir dir;
  auto r = RunTarnwick({"whoami"}, IsolatedEnv(dir, "http://127.0.0.1:9"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A port outside 1 to 65535 fails as any request failure does: one line with
// the request's method and URL, exit code 1, on every platform.
TEST(RunBinary, PortOutOfRangeIsARequestFailure) {
  TempDir dir;
  dir.WriteFile(
      "appdata/tarnwick/credentials.json",
      R"({"access_token":"tok","refresh_token":"ref","expires_at":"2099-01-01T00:00:00Z"})", 0600);
  for (std::string port : {"70000", "99999999999", "0"}) {
    auto r = RunTarnwick({"--api-url", "http://127.0.0.1:" + port, "whoami"},
                         IsolatedEnv(dir, std::nullopt));
    EXPECT_EQ(r.exit_code, 1) << port;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Get \"http://127.0.0.1:" + port + "/me\": invalid port \":" + port +
                         "\" after host\n");
  }
}

TEST(RunBinary, APIURLComesFromFlagThenEnvironmentThenBuild) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> lab_api_url;
    std::string want_line;
  };
  const Case cases[] = {
      {{"auth", "status"}, std::nullopt, Format("api_url: %s\n", {build::kDefaultAPIURL})},
      {{"auth", "status"}, "", Format("api_url: %s\n", {build::kDefaultAPIURL})},
      {{"auth", "status"}, "https://env.test", "api_url: https://env.test\n"},
      // Blanks count as set and are passed on untrimmed.
      {{"auth", "status"}, "   ", "api_url:    \n"},
      {{"--api-url", "https://flag.test", "auth", "status"},
       "https://env.test",
       "api_url: https://flag.test\n"},
      {{"-api-url=", "--", "auth", "status"}, "https://env.test", "api_url: \n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto r = RunTarnwick(c.args, IsolatedEnv(dir, c.lab_api_url));
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_NE(r.out.find(c.want_line), std::string::npos) << label << ": " << r.out;
    EXPECT_EQ(r.err, "") << label;
  }
}

TEST(RunBinary, ClosedStandardOutputDoesNotKillTheProcess) {
  // The reader closes its end of the pipe and only then lets tarnwick write
  // (through a fifo), so every write meets a pipe without a reader. The
  // process must end with its own exit code, not by SIGPIPE (status 141).
  TempDir dir;
  const std::string script =
      "f=\"$1/go\"; mkfifo \"$f\" || exit 9; "
      "{ read -r _ < \"$f\"; \"$0\" --version; echo \"rc=$?\" >&2; } "
      "| { exec 0<&-; echo go > \"$f\"; }";
  auto r = RunProgram("/bin/bash", {"-c", script, TarnwickBinary(), dir.path()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "rc=0\n");
}

}  // namespace
}  // namespace tarnwick::testing
