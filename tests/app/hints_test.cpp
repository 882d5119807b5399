#include "app/hints.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/start.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/device_flow.h"
#include "auth/failures.h"
#include "base/time.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client/proxy.h"
#include "client/transport.h"

namespace tarnwick::app {
namespace {

using client::TransportFault;

struct HintCase {
  std::string name;
  Error err;
  HintSetting setting;
  std::optional<std::string> want;
};

void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.name;
}

Error Exchange(TransportFault fault, std::string proxy = "", std::string source = "") {
  return Error::WithDetail("Get \"x\": failed",
                           client::ExchangeFailed(fault, std::move(proxy), std::move(source)));
}

Error Refused(int status, std::string code) {
  client::APIError e;
  e.StatusCode = status;
  e.Code = std::move(code);
  return e.ToError();
}

const HintSetting kFlag{"http://127.0.0.1:8787", AddressSource::kFlag, "whoami"};
const HintSetting kEnvTls{"https://127.0.0.1:8787/", AddressSource::kEnvironment, "whoami"};
const HintSetting kDefault{"http://127.0.0.1:8787", AddressSource::kDefault, "check"};

const std::string kLogin = "not signed in, or the sign-in has expired: run \"tarnwick login\"";

class HintTableTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintTableTest, ChoosesTheHintByDetail) {
  EXPECT_EQ(HintFor(GetParam().err, GetParam().setting), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HintTableTest,
    ::testing::Values(
        HintCase{"PlainTextHasNoHint", Error("auth required: run tarnwick login"), kFlag,
                 std::nullopt},
        HintCase{"SignInNeeded", Error::WithDetail("x", auth::SignInNeeded{}), kFlag, kLogin},
        HintCase{"SignInOfAnotherService", Error::WithDetail("x", auth::SignInOfAnotherService{}),
                 kFlag,
                 "the stored sign-in belongs to another service: use the address you signed in "
                 "with, or run \"tarnwick login\" to sign in at http://127.0.0.1:8787 (from "
                 "--api-url)"},
        HintCase{"SignInNeededDeepInTheChain",
                 Error::Wrap("auth required: ",
                             Error::Wrap("load credentials: ",
                                         Error::WithDetail("x", auth::SignInNeeded{}))),
                 kFlag, kLogin},
        HintCase{"SignInRefused", Refused(401, "invalid_token"), kFlag,
                 "the service refused the sign-in: run \"tarnwick login\""},
        HintCase{"RefreshRefused", Refused(400, "invalid_grant"), kFlag,
                 "the service refused the sign-in: run \"tarnwick login\""},
        HintCase{"LabTokenRefused", Refused(401, ""), kDefault,
                 "the service refused the lab session: run \"tarnwick start LAB\" for a new one"},
        HintCase{"OtherServiceAnswer", Refused(500, "internal"), kFlag, std::nullopt},
        HintCase{"NoLabSession", Error::WithDetail("x", auth::NoLabSession{}), kDefault,
                 "no lab session on this machine: run \"tarnwick start LAB\" first, or run this "
                 "on the lab machine"},
        HintCase{"DamagedCredentials",
                 Error::WithDetail("parse error",
                                   auth::DamagedFile(auth::DamagedFile::Kind::kCredentials,
                                                     "/h/.config/tarnwick/credentials.json")),
                 kFlag,
                 "the stored sign-in /h/.config/tarnwick/credentials.json cannot be used: run "
                 "\"tarnwick login\" to write it again"},
        HintCase{"DamagedFileBeforeSignIn",
                 Error::WithDetail(
                     "auth required", auth::SignInNeeded{},
                     Error::WithDetail("parse error",
                                       auth::DamagedFile(auth::DamagedFile::Kind::kLabContext,
                                                         "/h/.tarnwick/lab/meta.json"))),
                 kDefault,
                 "the lab context file /h/.tarnwick/lab/meta.json cannot be used: run "
                 "\"tarnwick start LAB\" to write it again"},
        HintCase{"Unreachable", Exchange(TransportFault::kUnreachable), kFlag,
                 "could not reach the service at http://127.0.0.1:8787 (from --api-url): check "
                 "the address and that the service is running"},
        HintCase{"UnreachableThroughAProxy",
                 Exchange(TransportFault::kUnreachable, "http://u:***@127.0.0.1:3128"), kDefault,
                 "could not reach the service at http://127.0.0.1:8787 (from the built-in "
                 "default, through the proxy http://u:***@127.0.0.1:3128): check the address "
                 "and that the service is running"},
        HintCase{"UnreachableMasksThePassword", Exchange(TransportFault::kUnreachable),
                 HintSetting{"http://me:secret@127.0.0.1:1", AddressSource::kEnvironment, ""},
                 "could not reach the service at http://me:***@127.0.0.1:1 (from LAB_API_URL): "
                 "check the address and that the service is running"},
        HintCase{"HttpsToAnHttpService", Exchange(TransportFault::kTlsHandshake), kEnvTls,
                 "the TLS handshake with https://127.0.0.1:8787/ failed (from LAB_API_URL): if "
                 "the service speaks plain HTTP, use http://127.0.0.1:8787/"},
        HintCase{"HandshakeOverHttpSaysNothing", Exchange(TransportFault::kTlsHandshake), kFlag,
                 std::nullopt},
        HintCase{"HttpToAnHttpsService", Exchange(TransportFault::kNotHttp), kFlag,
                 "the service at http://127.0.0.1:8787 did not answer in plain HTTP (from "
                 "--api-url): if it speaks HTTPS, use https://127.0.0.1:8787"},
        HintCase{"NotHttpOverHttpsSaysNothing", Exchange(TransportFault::kNotHttp), kEnvTls,
                 std::nullopt},
        HintCase{"UntrustedCertificate", Exchange(TransportFault::kCertificate), kEnvTls,
                 "the certificate of https://127.0.0.1:8787/ is not trusted here: tarnwick "
                 "trusts " +
                     std::string(client::TrustedCertificatesSource())},
        HintCase{"OtherTransportFailure", Exchange(TransportFault::kOther), kFlag, std::nullopt},
        HintCase{"AddressWithoutScheme", Error::WithDetail("x", client::UnusableAddress{}),
                 HintSetting{"127.0.0.1:8787", AddressSource::kFlag, ""},
                 "the address \"127.0.0.1:8787\" (from --api-url) has no scheme: write it as "
                 "http://127.0.0.1:8787 or https://127.0.0.1:8787"},
        HintCase{"AddressWithAnotherScheme", Error::WithDetail("x", client::UnusableAddress{}),
                 HintSetting{"ftp://127.0.0.1", AddressSource::kEnvironment, ""},
                 "the address \"ftp://127.0.0.1\" (from LAB_API_URL) must be an http:// or "
                 "https:// URL with a host"},
        HintCase{"UnknownTaskCodes", Error::WithDetail("x", UnknownTaskCodes({"T9"}, {"T1", "T2"})),
                 kDefault, "the task codes of this lab session are: T1, T2"},
        HintCase{"NoTasksAtAll", Error::WithDetail("x", UnknownTaskCodes({"T9"}, {})), kDefault,
                 "this lab session has no tasks"}),
    [](const auto& c) { return c.param.name; });

Error Unusable() {
  return Error::WithDetail("x", client::UnusableAddress{});
}

Error NotFound(std::string code) {
  client::APIError e;
  e.StatusCode = 404;
  e.Code = std::move(code);
  return e.ToError();
}

// An error answer that was a web page.
Error WebPage(int status) {
  client::APIError e;
  e.StatusCode = status;
  e.Message = "<html>";
  e.web_page = true;
  return e.ToError();
}

Error Expired(std::int64_t seconds_ago) {
  return Error::WithDetail(
      "refresh token is missing",
      auth::SignInNeeded(auth::SignInNeeded::Why::kExpired, Time::Now().AddSeconds(-seconds_ago)));
}

HintSetting Env(std::string url, std::string command = "login") {
  return {std::move(url), AddressSource::kEnvironment, std::move(command)};
}

const std::string kAgain = "run \"tarnwick login\"";

INSTANTIATE_TEST_SUITE_P(
    Learners, HintTableTest,
    ::testing::Values(
        // A scheme a slip of the keyboard away from http or https.
        HintCase{"MisspeltScheme", Unusable(), Env("htp://127.0.0.1:8787"),
                 "the address \"htp://127.0.0.1:8787\" (from LAB_API_URL) is not an http:// or "
                 "https:// URL: did you mean http://127.0.0.1:8787?"},
        HintCase{"SchemeWithoutColon", Unusable(), Env(" http//localhost:8787/api "),
                 "the address \"http//localhost:8787/api\" (from LAB_API_URL) is not an http:// "
                 "or https:// URL: did you mean http://localhost:8787/api?"},
        HintCase{"OneSlash", Unusable(), Env("HTTPS:/localhost"),
                 "the address \"HTTPS:/localhost\" (from LAB_API_URL) is not an http:// or "
                 "https:// URL: did you mean https://localhost?"},
        HintCase{"TieGoesToHttps", Unusable(), Env("htts://localhost"),
                 "the address \"htts://localhost\" (from LAB_API_URL) is not an http:// or "
                 "https:// URL: did you mean https://localhost?"},
        HintCase{"MisspeltSchemeMasksThePassword", Unusable(), Env("htp://me:pw@localhost"),
                 "the address \"htp://me:***@localhost\" (from LAB_API_URL) is not an http:// or "
                 "https:// URL: did you mean http://me:***@localhost?"},
        // A host and port is no scheme at all, nor is a scheme far from http.
        HintCase{"HostAndPortIsNoTypo", Unusable(), Env("localhost:8787"),
                 "the address \"localhost:8787\" (from LAB_API_URL) has no scheme: write it as "
                 "http://localhost:8787 or https://localhost:8787"},
        HintCase{"OtherSchemeIsNoTypo", Unusable(), Env("ftp://localhost"),
                 "the address \"ftp://localhost\" (from LAB_API_URL) must be an http:// or "
                 "https:// URL with a host"},
        // Proxies: the variable that named them, not the service, is to blame.
        HintCase{
            "ProxyUnreachable",
            Exchange(TransportFault::kUnreachable, "http://u:***@127.0.0.1:3128", "HTTPS_PROXY"),
            kFlag,
            "could not reach the proxy http://u:***@127.0.0.1:3128 (from HTTPS_PROXY), so "
            "the service was never asked: fix or unset HTTPS_PROXY"},
        HintCase{"ProxyFromLowerCaseVariable",
                 Exchange(TransportFault::kUnreachable, "http://127.0.0.1:3128", "http_proxy"),
                 kFlag,
                 "could not reach the proxy http://127.0.0.1:3128 (from http_proxy), so the "
                 "service was never asked: fix or unset http_proxy"},
        HintCase{"ProxyFromTheSystem",
                 Exchange(TransportFault::kUnreachable, "http://127.0.0.1:3128",
                          std::string(client::kSystemProxySource)),
                 kFlag,
                 "could not reach the proxy http://127.0.0.1:3128 (from the system's proxy "
                 "settings), so the service was never asked: fix the system's proxy settings, or "
                 "name this host in NO_PROXY"},
        HintCase{"OtherFailureThroughAProxy",
                 Exchange(TransportFault::kOther, "http://127.0.0.1:3128", "HTTP_PROXY"), kFlag,
                 "the exchange through the proxy http://127.0.0.1:3128 (from HTTP_PROXY) failed: "
                 "if the proxy is wrong, fix or unset HTTP_PROXY"},
        HintCase{"CertificateThroughAProxyBlamesTheCertificate",
                 Exchange(TransportFault::kCertificate, "http://127.0.0.1:3128", "HTTPS_PROXY"),
                 kEnvTls,
                 "the certificate of https://127.0.0.1:8787/ is not trusted here: tarnwick "
                 "trusts " +
                     std::string(client::TrustedCertificatesSource())},
        // Another server at the address.
        HintCase{"WebPage", WebPage(404), kEnvTls,
                 "this address answered with a web page, not the lab service: "
                 "https://127.0.0.1:8787/ (from LAB_API_URL)"},
        HintCase{"WebPageForASuccess",
                 Error::WithDetail("decode response: x", client::WebPageAnswer(200)), kFlag,
                 "this address answered with a web page, not the lab service: "
                 "http://127.0.0.1:8787 (from --api-url)"},
        HintCase{"NotFoundWithAPath", NotFound("not_found"),
                 Env("http://me:pw@127.0.0.1:8787/api/v1/"),
                 "the service at http://me:***@127.0.0.1:8787/api/v1/ (from LAB_API_URL) does not "
                 "know this request: the address may carry an extra path (\"/api/v1\"); try "
                 "http://me:***@127.0.0.1:8787"},
        HintCase{"NotFoundWithoutAPath", NotFound("not_found"), kFlag,
                 "the service at http://127.0.0.1:8787 (from --api-url) does not know this "
                 "request: check that the address is the lab service's, without an extra path"},
        HintCase{"LabNotFoundIsNoAddressProblem", NotFound("lab_not_found"),
                 Env("http://127.0.0.1:8787/api"), std::nullopt},
        // Why a sign-in is needed.
        HintCase{
            "NeverSignedIn",
            Error::WithDetail("x", auth::SignInNeeded(auth::SignInNeeded::Why::kNeverSignedIn)),
            kFlag, "you have not signed in on this machine yet: " + kAgain},
        HintCase{
            "NoAccessToken",
            Error::WithDetail("x", auth::SignInNeeded(auth::SignInNeeded::Why::kNoAccessToken)),
            kFlag, "the stored sign-in holds no access token: " + kAgain},
        // The cases are made before the tests run: spans with room to spare.
        HintCase{"ExpiredHoursAgo", Expired(2 * 3600 + 1800), kFlag,
                 "your sign-in expired 2 hours ago and cannot be renewed: " + kAgain},
        HintCase{"ExpiredDaysAgo", Expired(3 * 86400 + 7200), kFlag,
                 "your sign-in expired 3 days ago and cannot be renewed: " + kAgain},
        HintCase{"ExpiredWithoutExpiry",
                 Error::WithDetail("x", auth::SignInNeeded(auth::SignInNeeded::Why::kExpired)),
                 kFlag, "the stored sign-in has no expiry and nothing to renew it with: " + kAgain},
        // How a sign-in ended.
        HintCase{"SignInTimedOut", Error::WithDetail("x", auth::DeviceLoginTimedOut{}), kFlag,
                 "the code expired before the sign-in was approved: run \"tarnwick login\" again "
                 "and approve it in the browser in time"},
        HintCase{"SignInCodeExpired", Refused(400, "expired_token"), kFlag,
                 "the code expired before the sign-in was approved: run \"tarnwick login\" again "
                 "and approve it in the browser in time"},
        HintCase{"SignInDenied", Refused(400, "access_denied"), kFlag,
                 "the sign-in was denied in the browser: run \"tarnwick login\" again and approve "
                 "it"},
        HintCase{"LoginOutOfTime",
                 Error::WithDetail("x", client::RequestStop(client::StopReason::kDeadline)),
                 Env("http://127.0.0.1:8787", "login"),
                 "the command's time ran out before the sign-in was approved: run \"tarnwick "
                 "login\" again and approve it in the browser sooner"},
        HintCase{"OtherCommandOutOfTime",
                 Error::WithDetail("x", client::RequestStop(client::StopReason::kDeadline)),
                 Env("http://127.0.0.1:8787", "whoami"), std::nullopt},
        // Tasks that could not run, or ran too long.
        HintCase{"ShellNotFound", Error::WithDetail("script failed", ShellNotStarted("bash", "")),
                 kDefault,
                 "the shell bash could not be started, so no task could run (it was looked for "
                 "in the directories of PATH and not found): \"tarnwick doctor\" shows what this "
                 "machine has"},
        HintCase{"ShellNotRunnable",
                 Error::WithDetail("script failed",
                                   ShellNotStarted("powershell", "C:\\bin\\powershell.exe")),
                 kDefault,
                 "the shell powershell could not be started, so no task could run (it was found "
                 "at C:\\bin\\powershell.exe but could not be run): \"tarnwick doctor\" shows what "
                 "this machine has"},
        HintCase{"TaskTimedOut", Error::WithDetail("timeout", ScriptTimedOut(5, false)), kDefault,
                 "\"timeout\": the task's script was stopped at its limit of 5 seconds"},
        HintCase{"TaskTimedOutInOneSecond", Error::WithDetail("timeout", ScriptTimedOut(1, false)),
                 kDefault, "\"timeout\": the task's script was stopped at its limit of 1 second"},
        HintCase{"CommandTimedOut", Error::WithDetail("timeout", ScriptTimedOut(30, true)),
                 kDefault,
                 "\"timeout\": the command's overall time ran out before the task ended; "
                 "\"tarnwick check --task CODE\" checks fewer tasks at once"}),
    [](const auto& c) { return c.param.name; });

TEST(HintTableTest, SpansInWords) {
  EXPECT_EQ(SpanInWords(0), "0 seconds");
  EXPECT_EQ(SpanInWords(1), "1 second");
  EXPECT_EQ(SpanInWords(59), "59 seconds");
  EXPECT_EQ(SpanInWords(60), "1 minute");
  EXPECT_EQ(SpanInWords(2 * 3600 + 3599), "2 hours");
  EXPECT_EQ(SpanInWords(86400 * 3), "3 days");
}

struct WordCase {
  std::string word;
  std::optional<std::string> want;
};

TEST(HintTableTest, SuggestsTheNearestCommandWord) {
  const std::vector<std::string> words = {"login",  "start", "whoami", "check",
                                          "submit", "auth",  "version"};
  for (const WordCase& c : std::vector<WordCase>{
           {"logni", "did you mean \"login\"?"},
           {"lgoin", "did you mean \"login\"?"},
           {"strat", "did you mean \"start\"?"},
           {"chek", "did you mean \"check\"?"},
           {"submti", "did you mean \"submit\"?"},
           {"versoin", "did you mean \"version\"?"},
           {"auht", "did you mean \"auth\"?"},
           {"xy", "\"tarnwick help\" lists every command"},
           {"a", "\"tarnwick help\" lists every command"},
           {"deploy", "\"tarnwick help\" lists every command"},
       }) {
    EXPECT_EQ(HintFor(Error::WithDetail("", UnknownCommand(c.word, words)), kFlag), c.want)
        << c.word;
  }
}

TEST(HintTableTest, EditDistanceCountsASwapAsOneEdit) {
  EXPECT_EQ(EditDistance("", ""), 0u);
  EXPECT_EQ(EditDistance("login", "login"), 0u);
  EXPECT_EQ(EditDistance("logni", "login"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("ca", "abc"), 3u);
}

TEST(HintTableTest, WritesOneHintLine) {
  StringWriter err;
  WriteHint(err, Error::WithDetail("x", auth::SignInNeeded{}), kFlag);
  EXPECT_EQ(err.str(), "hint: " + kLogin + "\n");
  StringWriter none;
  WriteHint(none, Error("x"), kFlag);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The global options as the entry point defines them, for the hints that
// move one.
void Globals(OptionSet& set) {
  set.String("api-url", "", "address");
  set.Bool("insecure", false, "no certificate check");
  set.Bool("version", false, "version");
}

const HintSetting kTyped{"http://127.0.0.1:8787", AddressSource::kEnvironment, "", false, &Globals};

// The error of parsing `words` with `define` (the global options when
// `command` is empty), with the detail that the entry point adds to it.
Error Slip(const std::string& command, const std::vector<std::string>& words,
           OptionDefiner define) {
  StringWriter unused;
  OptionSet set(command.empty() ? "tarnwick" : command, unused);
  define(set);
  auto parsed = set.Parse(words);
  EXPECT_FALSE(parsed) << command;
  if (parsed) {
    return Error("parsed");
  }
  return Error::WithDetail(parsed.error().message(), OptionSlip(command, words, set.Entries()),
                           parsed.error());
}

struct SlipCase {
  std::string command;
  std::vector<std::string> words;
  OptionDefiner define;
  std::string want;
};

TEST(HintTableTest, OptionSlipsGetTheCommandToTypeInstead) {
  const SlipCase cases[] = {
      {"check", {"--tsk", "X"}, &DefineCheckOptions, "did you mean \"tarnwick check --task X\"?"},
      {"check",
       {"-tsk=X", "--json"},
       &DefineCheckOptions,
       "did you mean \"tarnwick check -task=X --json\"?"},
      {"start", {"--hlep"}, &DefineStartOptions, "did you mean \"tarnwick start --help\"?"},
      {"whoami",
       {"--insecure"},
       &DefineWhoAmIOptions,
       "--insecure is a global option: it goes before the command word, \"tarnwick --insecure "
       "whoami\""},
      // Every global option moves, with its value; the address keeps its
      // password masked.
      {"check",
       {"--json", "--api-url", "http://me:pw@127.0.0.1:1", "--insecure", "--task", "A", "B"},
       &DefineCheckOptions,
       "--api-url is a global option: it goes before the command word, \"tarnwick --api-url "
       "'http://me:***@127.0.0.1:1' --insecure check --json --task A B\""},
      {"logout", {"--all"}, &DefineLogoutOptions, "\"tarnwick logout\" takes no options"},
      {"check",
       {"--verbose"},
       &DefineCheckOptions,
       "check has no option --verbose: \"tarnwick help check\" lists its options"},
      {"check",
       {"--json", "--task"},
       &DefineCheckOptions,
       "--task takes a value after it, as in \"tarnwick check --json --task CODE\""},
      {"check",
       {"--sync=maybe"},
       &DefineCheckOptions,
       "--sync is on or off: write it alone to turn it on, or --sync=false to turn it off"},
      {"check",
       {"---json"},
       &DefineCheckOptions,
       "an option starts with one or two hyphens, such as --json"},
      {"start",
       {"--mode", "remote", "--lab-id=x y", "--bogus"},
       &DefineStartOptions,
       "start has no option --bogus: \"tarnwick help start\" lists its options"},
      // The global options.
      {"", {"--insecur", "whoami"}, &Globals, "did you mean \"tarnwick --insecure whoami\"?"},
      {"",
       {"--api-url", "http://me:pw@127.0.0.1:1", "--jsn", "whoami"},
       &Globals,
       "there is no global option --jsn: \"tarnwick help\" lists them"},
      {"",
       {"--json", "whoami"},
       &Globals,
       "--json is an option of whoami: it goes after the command word, \"tarnwick whoami "
       "--json\""},
      {"",
       {"--insecure", "--task", "T1", "check", "--json"},
       &Globals,
       "--task is an option of check: it goes after the command word, \"tarnwick --insecure "
       "check --task T1 --json\""},
      {"",
       {"--task=T1", "check"},
       &Globals,
       "--task is an option of check: it goes after the command word, \"tarnwick check "
       "--task=T1\""},
  };
  for (const SlipCase& c : cases) {
    HintSetting setting = kTyped;
    setting.command = c.command;
    EXPECT_EQ(HintFor(Slip(c.command, c.words, c.define), setting), c.want)
        << ::testing::PrintToString(c.words);
  }
  // The global options in force come first: the address only when --api-url
  // gave it.
  HintSetting flag = kTyped;
  flag.source = AddressSource::kFlag;
  flag.insecure = true;
  EXPECT_EQ(HintFor(Slip("check", {"--tsk", "A B"}, &DefineCheckOptions), flag),
            "did you mean \"tarnwick --api-url http://127.0.0.1:8787 --insecure check --task 'A "
            "B'\"?");
  // A slip without the entry point's detail, or with a value the option
  // refused, has no hint of its own.
  StringWriter unused;
  OptionSet set("check", unused);
  DefineCheckOptions(set);
  EXPECT_EQ(HintFor(set.Parse({"--tsk"}).error(), kTyped), std::nullopt);
}

// A start request that the service refused with `code`, after `options` and
// `positional` were typed.
Error StartRefused(std::string code, std::vector<std::string> options,
                   std::vector<std::string> positional, std::string lab_id = "") {
  client::APIError api;
  api.StatusCode = code == "invalid_mode" ? 400 : 404;
  api.Code = std::move(code);
  StartSent sent;
  sent.options = std::move(options);
  sent.positional = std::move(positional);
  std::string slug;
  for (const std::string& w : sent.positional) {
    slug += (slug.empty() ? "" : " ") + w;
  }
  sent.lab_slug = slug;
  sent.lab_id = std::move(lab_id);
  sent.mode = "local";
  for (std::size_t i = 0; i + 1 < sent.options.size(); ++i) {
    if (sent.options[i] == "--mode" || sent.options[i] == "-mode") {
      sent.mode = sent.options[i + 1];
    }
  }
  if (!sent.options.empty() && sent.options.front().starts_with("--mode=")) {
    sent.mode = sent.options.front().substr(7);
  }
  const Error error = api.ToError();
  return Error::WithDetail(error.message(), std::move(sent), error);
}

TEST(HintTableTest, LabNamesAndModesTheServiceDoesNotKnow) {
  const std::string looks =
      ": a lab name is lower case, its words joined by hyphens, as the course shows it";
  const HintCase cases[] = {
      {"options after the name",
       StartRefused("lab_not_found", {}, {"first-steps", "--mode", "remote"}), kTyped,
       "the lab name sent was \"first-steps --mode remote\": options go before the lab name, as "
       "in \"tarnwick start --mode remote first-steps\""},
      {"global and own options after the name, name in capitals",
       StartRefused("lab_not_found", {"--no-resume"},
                    {"First", "Steps", "--insecure", "--mode=remote"}),
       kTyped,
       "the lab name sent was \"First Steps --insecure --mode=remote\": options go before the lab "
       "name, as in \"tarnwick --insecure start --no-resume --mode=remote first-steps\""},
      {"an unknown option after the name",
       StartRefused("lab_not_found", {}, {"first-steps", "--verbose"}), kTyped,
       "the lab name sent was \"first-steps --verbose\": options go before the lab name, and "
       "\"tarnwick help start\" lists them"},
      {"capitals", StartRefused("lab_not_found", {}, {"First-Steps"}), kTyped,
       "no lab is named \"First-Steps\"" + looks + " (\"tarnwick start first-steps\")"},
      {"blanks", StartRefused("lab_not_found", {"--mode", "remote"}, {"first", "steps"}), kTyped,
       "no lab is named \"first steps\"" + looks +
           " (\"tarnwick start --mode remote first-steps\")"},
      {"a name that looks right", StartRefused("lab_not_found", {}, {"first-step"}), kTyped,
       "no lab is named \"first-step\"" + looks},
      {"an id alone", StartRefused("lab_not_found", {"--lab-id", "nope"}, {}, "nope"), kTyped,
       "no lab has the id \"nope\": use the id that the course gives, or the lab's name"},
      {"a mode that is not there",
       StartRefused("invalid_mode", {"--mode", "cloud"}, {"first-steps"}), kTyped,
       "there is no mode \"cloud\": the modes are \"local\" and \"remote\""},
      {"a mode in capitals", StartRefused("invalid_mode", {"--mode=Remote"}, {"first-steps"}),
       kTyped,
       "there is no mode \"Remote\": did you mean \"tarnwick start --mode=remote first-steps\"?"},
      {"a mode mistyped", StartRefused("invalid_mode", {"-mode", "remot", "--no-resume"}, {"x"}),
       kTyped,
       "there is no mode \"remot\": did you mean \"tarnwick start -mode remote --no-resume x\"?"},
      {"another refusal of the start", StartRefused("lab_closed", {}, {"first-steps"}), kTyped,
       std::nullopt},
      {"lab_not_found from elsewhere", Refused(404, "lab_not_found"), kTyped, std::nullopt},
  };
  for (const HintCase& c : cases) {
    EXPECT_EQ(HintFor(c.err, c.setting), c.want) << c.name;
  }
}

TEST(HintTableTest, FindingTheCommands) {
  EXPECT_EQ(HintFor(Error::WithDetail("", NoCommandWord{}), kTyped),
            "\"tarnwick help\" lists every command");
  const std::vector<std::string> words = {"login", "check", "auth"};
  EXPECT_EQ(HintFor(Error::WithDetail("", UnknownCommand("deploy", words)), kTyped),
            "\"tarnwick help\" lists every command");
  EXPECT_EQ(HintFor(Error::WithDetail("", UnknownCommand("chek", words, "tarnwick help")), kTyped),
            "did you mean \"tarnwick help check\"?");
}

}  // namespace
}  // namespace tarnwick::app
