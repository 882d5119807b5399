// On a terminal a failure ends with one "hint: " line that says what to do
// next; on a pipe every byte stays as it was.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/time.h"
#include "lab_env.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::CheckersJSON;
using testing::LabService;
using testing::ProgramResult;
using testing::Task;
using testing::TempDir;
using testing::TestServer;
using testing::TlsTestServer;

// A loopback port that nothing listens on.
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

const char kFreshCredentials[] = R"({"access_token":"at-secret","refresh_token":"rt-secret",)"
                                 R"("expires_at":"2999-01-01T00:00:00Z","token_type":"Bearer"})";

// `text` with the durations of libcurl's messages ("after 12 ms") as "after N ms".
std::string WithoutTimings(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find("after ", at)) != std::string::npos;) {
    std::size_t digits = found + 6;
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ++end;
    }
    if (end > digits && text.compare(end, 3, " ms") == 0) {
      out.append(text, at, found - at).append("after N");
      at = end;
    } else {
      out.append(text, at, digits - at);
      at = digits;
    }
  }
  return out.append(text, at);
}

// One user's machine: its own home and configuration directories, no lab
// token, address or proxy from the environment.
class HintProgramTest : public ::testing::Test {
 protected:
  std::string CredPath() const { return tmp_.Join("appdata/tarnwick/credentials.json"); }
  std::string MetaPath() const { return tmp_.Join("home/.tarnwick/lab/meta.json"); }
  void WriteCredentials(const std::string& text) {
    tmp_.WriteFile("appdata/tarnwick/credentials.json", text, 0600);
  }
  void WriteLabContext(const std::string& meta) {
    tmp_.WriteFile("home/.tarnwick/lab/session.token", "lab-tok\n", 0600);
    tmp_.WriteFile("home/.tarnwick/lab/meta.json", meta, 0600);
  }

  ProgramResult Run(const std::vector<std::string>& args, bool terminal,
                    testing::EnvChanges more = {}) {
    testing::RunOptions o;
    o.env = {{"APPDATA", tmp_.Join("appdata")}, {"HOME", tmp_.Join("home")},
             {"XDG_CONFIG_HOME", std::nullopt}, {"LAB_SESSION_TOKEN", std::nullopt},
             {"LAB_API_URL", std::nullopt},     {"TERM", "dumb"},
             {"SSL_CERT_FILE", std::nullopt},   {"SSL_CERT_DIR", std::nullopt},
             {"CURL_CA_BUNDLE", std::nullopt}};
    for (const char* proxy : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                              "all_proxy", "NO_PROXY", "no_proxy"}) {
      o.env[proxy] = std::nullopt;
    }
    for (auto& [k, v] : more) {
      o.env[k] = v;
    }
    o.timeout = 60s;
    o.stderr_terminal = terminal;
    return testing::RunTarnwick(args, o);
  }

  // Runs `args` on a pipe and then with standard error on a terminal: the
  // same exit code and standard output, the same standard error on the
  // terminal followed by "hint: " and `hint`.
  void ExpectHint(const std::vector<std::string>& args, const std::string& hint,
                  const testing::EnvChanges& env = {}) {
    ProgramResult piped = Run(args, false, env);
    ProgramResult shown = Run(args, true, env);
    EXPECT_NE(piped.exit_code, 0);
    EXPECT_EQ(shown.exit_code, piped.exit_code);
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(piped.err.find("hint:"), std::string::npos) << piped.err;
    EXPECT_FALSE(piped.err.empty());
    // The transport's own text may say how long a failed connection took
    // ("after 1 ms"), which differs between the two runs.
    EXPECT_EQ(WithoutTimings(shown.err), WithoutTimings(piped.err) + "hint: " + hint + "\n");
    for (const char* secret : {"at-secret", "rt-secret", "lab-tok"}) {
      EXPECT_EQ(shown.err.find(secret), std::string::npos) << shown.err;
    }
  }

  TempDir tmp_;
};

TEST_F(HintProgramTest, UnknownCommandWordKeepsTheUsageAndSuggestsTheNearest) {
  ProgramResult piped = Run({"logni"}, false);
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.err,
            "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
            "commands: login, start, whoami, check, submit, auth status, version\n");
  ExpectHint({"logni"}, "did you mean \"login\"?");
  ExpectHint({"--api-url", "http://127.0.0.1:1", "stat"}, "did you mean \"start\"?");
  // Nothing near: where to find the commands.
  ExpectHint({"deploy"}, "\"tarnwick help\" lists every command");
}

TEST_F(HintProgramTest, FindingTheCommands) {
  ProgramResult piped = Run({}, false);
  EXPECT_EQ(piped.err,
            "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
            "commands: login, start, whoami, check, submit, auth status, version\n");
  ExpectHint({}, "\"tarnwick help\" lists every command");
  ExpectHint({"help", "chek"}, "did you mean \"tarnwick help check\"?");
  ExpectHint({"help", "deploy"}, "\"tarnwick help\" lists every command");
}

// A mistake in the options: on a pipe the message, the usage block and the
// message again, as ever; on a terminal the message once and what to type
// instead. Nothing is sent either way.
TEST_F(HintProgramTest, OptionSlipsSayWhatToTypeInstead) {
  TestServer server;
  server.Start();
  WriteCredentials(kFreshCredentials);
  WriteLabContext(R"({"lab_session_id":"s-1"})");
  const std::string url = server.url();
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage_of;
    std::string hint;
  };
  const Case cases[] = {
      {{"--api-url", url, "check", "--tsk", "X"},
       "flag provided but not defined: -tsk",
       "check",
       "did you mean \"tarnwick --api-url " + url + " check --task X\"?"},
      {{"whoami", "--insecure"},
       "flag provided but not defined: -insecure",
       "whoami",
       "--insecure is a global option: it goes before the command word, \"tarnwick --insecure "
       "whoami\""},
      {{"start", "--hlep"},
       "flag provided but not defined: -hlep",
       "start",
       "did you mean \"tarnwick start --help\"?"},
      {{"logout", "--all"},
       "flag provided but not defined: -all",
       "logout",
       "\"tarnwick logout\" takes no options"},
      {{"check", "--task"},
       "flag needs an argument: -task",
       "check",
       "--task takes a value after it, as in \"tarnwick check --task CODE\""},
      {{"--insecur", "whoami"},
       "flag provided but not defined: -insecur",
       "tarnwick",
       "did you mean \"tarnwick --insecure whoami\"?"},
      {{"--json", "whoami"},
       "flag provided but not defined: -json",
       "tarnwick",
       "--json is an option of whoami: it goes after the command word, \"tarnwick whoami "
       "--json\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramResult piped = Run(c.args, false);
    ProgramResult shown = Run(c.args, true);
    EXPECT_EQ(piped.exit_code, 1);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(piped.err.rfind(c.message + "\nUsage of " + c.usage_of + ":\n", 0), 0u) << piped.err;
    EXPECT_TRUE(piped.err.ends_with("\n" + c.message + "\n")) << piped.err;
    EXPECT_EQ(shown.err, c.message + "\nhint: " + c.hint + "\n");
  }
  // The bytes on a pipe, whole.
  EXPECT_EQ(Run({"whoami", "--insecure"}, false).err,
            "flag provided but not defined: -insecure\n"
            "Usage of whoami:\n"
            "  -json\n"
            "    \toutput as JSON\n"
            "  -pretty\n"
            "    \tpretty JSON output\n"
            "flag provided but not defined: -insecure\n");
  EXPECT_EQ(Run({"logout", "--all"}, false).err,
            "flag provided but not defined: -all\n"
            "Usage of logout:\n"
            "flag provided but not defined: -all\n");
  EXPECT_TRUE(server.requests().empty());
}

// The start request goes out as typed, on a terminal too; the hint says what
// was sent and what to type instead.
TEST_F(HintProgramTest, LabNameOrModeTheServiceDoesNotKnow) {
  TestServer missing;
  missing.Reply("POST", "/labs/start", 404,
                R"({"error":{"code":"lab_not_found","message":"no such lab"}})");
  missing.Start();
  TestServer mode;
  mode.Reply("POST", "/labs/start", 400,
             R"({"error":{"code":"invalid_mode","message":"no such mode"}})");
  mode.Start();
  WriteCredentials(kFreshCredentials);
  const std::string looks =
      ": a lab name is lower case, its words joined by hyphens, as the course shows it";

  ExpectHint({"--api-url", missing.url(), "start", "first-steps", "--mode", "remote"},
             "the lab name sent was \"first-steps --mode remote\": options go before the lab "
             "name, as in \"tarnwick --api-url " +
                 missing.url() + " start --mode remote first-steps\"");
  ExpectHint({"start", "First-Steps"},
             "no lab is named \"First-Steps\"" + looks + " (\"tarnwick start first-steps\")",
             {{"LAB_API_URL", missing.url()}});
  ExpectHint({"start", "first", "steps"},
             "no lab is named \"first steps\"" + looks + " (\"tarnwick start first-steps\")",
             {{"LAB_API_URL", missing.url()}});
  ExpectHint({"start", "first-step"}, "no lab is named \"first-step\"" + looks,
             {{"LAB_API_URL", missing.url()}});
  auto sent = missing.requests("/labs/start");
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0].body,
            R"({"lab_slug":"first-steps --mode remote","mode":"local","resume_if_active":true})");
  for (std::size_t i = 0; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].body, sent[i + 1].body);
  }
  EXPECT_TRUE(Run({"start", "First-Steps"}, false, {{"LAB_API_URL", missing.url()}})
                  .err.ends_with("api error (404): lab_not_found\n"));

  ExpectHint({"start", "--mode", "cloud", "first-steps"},
             "there is no mode \"cloud\": the modes are \"local\" and \"remote\"",
             {{"LAB_API_URL", mode.url()}});
  ExpectHint({"start", "--mode", "Remote", "first-steps"},
             "there is no mode \"Remote\": did you mean \"tarnwick start --mode remote "
             "first-steps\"?",
             {{"LAB_API_URL", mode.url()}});
}

TEST_F(HintProgramTest, SignInMissingOrDamaged) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort());
  ExpectHint({"--api-url", url, "whoami"},
             "you have not signed in on this machine yet: run \"tarnwick login\"");
  ExpectHint({"--api-url", url, "start", "lab"},
             "you have not signed in on this machine yet: run \"tarnwick login\"");
  // Expired, and nothing to refresh it with.
  WriteCredentials(R"({"access_token":"at-secret","expires_at":")" +
                   FormatRFC3339(Time::Now().AddSeconds(-(3 * 3600 + 100))) + "\"}");
  ExpectHint({"--api-url", url, "whoami"},
             "your sign-in expired 3 hours ago and cannot be renewed: run \"tarnwick login\"");
  WriteCredentials("{\"access_token\":");
  const std::string damaged = "the stored sign-in " + CredPath() +
                              " cannot be used: run \"tarnwick login\" to write it again";
  ExpectHint({"--api-url", url, "whoami"}, damaged);
  ExpectHint({"--api-url", url, "start", "lab"}, damaged);
}

TEST_F(HintProgramTest, SignInRefusedByTheService) {
  TestServer server;
  server.Reply("GET", "/me", 401, R"({"error":{"code":"invalid_token","message":"no"}})");
  server.Start();
  WriteCredentials(kFreshCredentials);
  ExpectHint({"--api-url", server.url(), "whoami"},
             "the service refused the sign-in: run \"tarnwick login\"");
}

TEST_F(HintProgramTest, LabSessionMissingDamagedOrRefused) {
  const std::string url = LabService::Get().url();
  const std::string none =
      "no lab session on this machine: run \"tarnwick start LAB\" first, or run this on the lab "
      "machine";
  ExpectHint({"--api-url", url, "check"}, none);
  tmp_.WriteFile("home/.tarnwick/lab/session.token", "lab-tok\n", 0600);
  ExpectHint({"--api-url", url, "check"}, none);
  ExpectHint({"--api-url", url, "submit"}, none);

  const std::string damaged = "the lab context file " + MetaPath() +
                              " cannot be used: run \"tarnwick start LAB\" to write it again";
  WriteLabContext("{");
  ExpectHint({"--api-url", url, "check"}, damaged);
  WriteLabContext(R"({"id":"s-1"})");
  ExpectHint({"--api-url", url, "submit"}, damaged);

  WriteLabContext(R"({"lab_session_id":"s-1"})");
  LabService::Get().Reset({401, R"({"error":{"code":"unauthorized","message":"expired"}})"});
  ExpectHint({"--api-url", url, "check"},
             "the service refused the lab session: run \"tarnwick start LAB\" for a new one");
}

TEST_F(HintProgramTest, UnknownTaskCodeNamesTheCodesThereAre) {
  WriteLabContext(R"({"lab_session_id":"s-1"})");
  LabService::Get().Reset({200, CheckersJSON("s-1", {Task("T1", "exit 0"), Task("T2", "exit 0")})});
  ExpectHint({"--api-url", LabService::Get().url(), "check", "--sync=false", "--task", "T9"},
             "the task codes of this lab session are: T1, T2");
}

TEST_F(HintProgramTest, AddressWithoutScheme) {
  ExpectHint({"--api-url", "127.0.0.1:8787", "login"},
             "the address \"127.0.0.1:8787\" (from --api-url) has no scheme: write it as "
             "http://127.0.0.1:8787 or https://127.0.0.1:8787");
  ExpectHint({"login"},
             "the address \"localhost:8787\" (from LAB_API_URL) has no scheme: write it as "
             "http://localhost:8787 or https://localhost:8787",
             {{"LAB_API_URL", "localhost:8787"}});
}

TEST_F(HintProgramTest, ServiceUnreachableSaysWhereTheAddressCameFrom) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort());
  const std::string tail = ": check the address and that the service is running";
  ExpectHint({"--api-url", url, "login"},
             "could not reach the service at " + url + " (from --api-url)" + tail);
  // The password of the address is masked.
  const std::string with_user = "http://me:pw-secret@" + url.substr(7);
  ExpectHint({"login"},
             "could not reach the service at http://me:***@" + url.substr(7) +
                 " (from LAB_API_URL)" + tail,
             {{"LAB_API_URL", with_user}});
}

TEST_F(HintProgramTest, WrongSchemeForTheService) {
  if (!testing::TlsTestServerAvailable()) {
    GTEST_SKIP() << "no TLS test server in this build";
  }
  TestServer plain;
  plain.Start();
  const std::string plain_https = "https://" + plain.url().substr(7);
  ExpectHint({"--api-url", plain_https, "login"},
             "the TLS handshake with " + plain_https +
                 " failed (from --api-url): if the service speaks plain HTTP, use " + plain.url());

  TlsTestServer tls;
  tls.Start();
  const std::string tls_http = "http://" + tls.url().substr(8);
  ExpectHint({"--api-url", tls_http, "login"},
             "the service at " + tls_http +
                 " did not answer in plain HTTP (from --api-url): if it speaks HTTPS, use " +
                 tls.url());
  // Its certificate is its own, trusted nowhere.
  ExpectHint({"login"},
             "the certificate of " + tls.url() +
                 " is not trusted here: tarnwick trusts the certificates named by "
                 "SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE, else the system's",
             {{"LAB_API_URL", tls.url()}});
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The learner's first hour: what a terminal adds to addresses, proxies,
// sign-ins, checks and the auth status, while the pipe keeps every byte.

// The number of times `word` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(HintProgramTest, AddressIsJudgedBeforeAnythingElse) {
  // No sign-in either: the address comes first, since nothing works until
  // it is right.
  ExpectHint({"whoami"},
             "the address \"htp://127.0.0.1:8787\" (from LAB_API_URL) is not an http:// or "
             "https:// URL: did you mean http://127.0.0.1:8787?",
             {{"LAB_API_URL", "htp://127.0.0.1:8787"}});
  ExpectHint({"--api-url", "http//127.0.0.1:8787", "start", "first-steps"},
             "the address \"http//127.0.0.1:8787\" (from --api-url) is not an http:// or "
             "https:// URL: did you mean http://127.0.0.1:8787?");
  const std::string no_scheme =
      "the address \"localhost:18787\" (from LAB_API_URL) has no scheme: write it as "
      "http://localhost:18787 or https://localhost:18787";
  ExpectHint({"whoami"}, no_scheme, {{"LAB_API_URL", "localhost:18787"}});
  ExpectHint({"check"}, no_scheme, {{"LAB_API_URL", "localhost:18787"}});
  // On a pipe, what such an address has always given.
  ProgramResult piped = Run({"whoami"}, false, {{"LAB_API_URL", "localhost:18787"}});
  EXPECT_EQ(piped.exit_code, 2);
  EXPECT_EQ(piped.err, "auth required: run tarnwick login\n");
  // A command that does not talk to the service is not held to it.
  EXPECT_EQ(Run({"logout"}, true, {{"LAB_API_URL", "localhost:18787"}}).exit_code, 0);
}

TEST_F(HintProgramTest, WebPageInsteadOfTheService) {
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head><title>Welcome</title></head>\n<body>\n<h1>It works"
      "</h1>\n</body>\n</html>\n";
  TestServer server;
  server.Reply("POST", "/auth/device/start", 404, page);
  server.Reply("GET", "/me", 200, page);
  server.Start();
  ExpectHint({"--api-url", server.url(), "login"},
             "this address answered with a web page, not the lab service: " + server.url() +
                 " (from --api-url)");
  // A page with a success status fails to decode; the hint is the same.
  WriteCredentials(kFreshCredentials);
  ExpectHint({"whoami"},
             "this address answered with a web page, not the lab service: " + server.url() +
                 " (from LAB_API_URL)",
             {{"LAB_API_URL", server.url()}});
}

TEST_F(HintProgramTest, ExtraPathInTheAddress) {
  TestServer server;
  server.Reply("POST", "/api/auth/device/start", 404,
               R"({"error":{"code":"not_found","message":"no such endpoint"}})");
  server.Start();
  ExpectHint({"--api-url", server.url() + "/api", "login"},
             "the service at " + server.url() +
                 "/api (from --api-url) does not know this request: the address may carry an "
                 "extra path (\"/api\"); try " +
                 server.url());
}

TEST_F(HintProgramTest, ProxyFailureNamesItsVariable) {
  // The request goes to the proxy, which nothing answers: the service's
  // name is never looked up.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(UnusedPort());
  ExpectHint({"--api-url", "http://service.invalid", "login"},
             "could not reach the proxy " + proxy +
                 " (from http_proxy), so the service was never asked: fix or unset http_proxy",
             {{"http_proxy", proxy}});
  WriteCredentials(kFreshCredentials);
  ExpectHint({"--api-url", "https://service.invalid", "whoami"},
             "could not reach the proxy " + proxy +
                 " (from HTTPS_PROXY), so the service was never asked: fix or unset HTTPS_PROXY",
             {{"HTTPS_PROXY", proxy}});
}

TEST_F(HintProgramTest, StartNamesTheSignInOnceInTheErrorAndOnceInTheHint) {
  const std::string url = "http://127.0.0.1:" + std::to_string(UnusedPort());
  struct Case {
    std::string name;
    std::string credentials;  // empty: none stored
    std::string issuer;       // empty: no issuer file
    std::string hint;
  };
  const std::string expired_at = FormatRFC3339(Time::Now().AddSeconds(-(2 * 3600 + 300)));
  const Case cases[] = {
      {"never signed in", "", "",
       "you have not signed in on this machine yet: run \"tarnwick login\""},
      {"expired", R"({"access_token":"at-secret","expires_at":")" + expired_at + "\"}", "",
       "your sign-in expired 2 hours ago and cannot be renewed: run \"tarnwick login\""},
      {"issued by another service", kFreshCredentials, "http://127.0.0.1:1\n",
       "the stored sign-in belongs to another service: use the address you signed in with, or "
       "run \"tarnwick login\" to sign in at " +
           url + " (from --api-url)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.Join("appdata"));
    if (!c.credentials.empty()) {
      WriteCredentials(c.credentials);
    }
    if (!c.issuer.empty()) {
      tmp_.WriteFile("appdata/tarnwick/credentials.issuer", c.issuer, 0600);
    }
    ExpectHint({"--api-url", url, "start", "first-steps"}, c.hint);
    ProgramResult shown = Run({"--api-url", url, "start", "first-steps"}, true);
    EXPECT_EQ(shown.exit_code, 2);
    EXPECT_EQ(Count(shown.err, "\n"), 2u) << shown.err;
    EXPECT_EQ(Count(shown.err, "tarnwick login"), 2u) << shown.err;
  }
}

// A sign-in service whose polls answer "pending" and then the tokens, in
// turn, run after run.
class SignInServer {
 public:
  explicit SignInServer(const std::string& start_body) {
    server_.Reply("POST", "/auth/device/start", 200, start_body);
    server_.server().Post("/auth/device/token", [this](const httplib::Request&,
                                                       httplib::Response& res) {
      if (polls_++ % 2 == 0) {
        res.status = 400;
        res.set_content(R"({"error":{"code":"authorization_pending","message":"wait"}})",
                        "application/json");
        return;
      }
      res.set_content(R"({"access_token":"at-secret","refresh_token":"rt-secret","expires_in":60})",
                      "application/json");
    });
    server_.Start();
  }
  std::string url() const { return server_.url(); }

 private:
  TestServer server_;
  std::atomic<int> polls_{0};
};

std::string StartBody(int expires_in) {
  return R"({"device_code":"dev","user_code":"ABCD-EFGH","verification_uri":"http://127.0.0.1:1/device",)"
         R"("verification_uri_complete":"http://127.0.0.1:1/device?code=ABCD-EFGH","expires_in":)" +
         std::to_string(expires_in) + R"(,"interval":1})";
}

TEST_F(HintProgramTest, LoginWaitsVisiblyAndEndsWithTheNextStep) {
  SignInServer server(StartBody(600));
  tmp_.WriteFile("bin/.keep", "");
  // No URL handler on this PATH: the browser cannot be opened.
  const testing::EnvChanges env = {{"PATH", tmp_.Join("bin")}};
  const std::vector<std::string> args = {"--api-url", server.url(), "login", "--open-browser"};
  ProgramResult piped = Run(args, false, env);
  ProgramResult shown = Run(args, true, env);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, piped.out);
  EXPECT_EQ(piped.err, "");
  const std::string browser = "note: the browser could not be opened (";
  ASSERT_TRUE(shown.err.starts_with(browser)) << shown.err;
  EXPECT_EQ(shown.err.substr(shown.err.find("\n") + 1),
            "waiting for the sign-in to be approved in the browser: 2 minutes left\n"
            "next: run \"tarnwick start LAB\" with the name of a lab from your course\n");
  EXPECT_NE(shown.err.find("): open the address above yourself\n"), std::string::npos);
}

TEST_F(HintProgramTest, SignInThatTimedOutOrWasDenied) {
  SignInServer expired(StartBody(0));
  ExpectHint({"--api-url", expired.url(), "login"},
             "the code expired before the sign-in was approved: run \"tarnwick login\" again and "
             "approve it in the browser in time");
  TestServer denied;
  denied.Reply("POST", "/auth/device/start", 200, StartBody(600));
  denied.Reply("POST", "/auth/device/token", 400,
               R"({"error":{"code":"access_denied","message":"the sign-in was denied"}})");
  denied.Start();
  ExpectHint({"--api-url", denied.url(), "login"},
             "the sign-in was denied in the browser: run \"tarnwick login\" again and approve it");
}

TEST_F(HintProgramTest, CheckSaysWhatItSentAndWhyTasksFailed) {
  WriteLabContext(R"({"lab_session_id":"s-1"})");
  LabService::Get().Reset(
      {200, CheckersJSON("s-1", {Task("T1", "exit 0"), Task("SLOW", "sleep 30", 1)})});
  const std::string url = LabService::Get().url();
  const std::string sent =
      "note: the results were sent and the session submitted; \"tarnwick check --sync=false\" "
      "only looks\n";
  const std::string slow =
      "hint: \"timeout\": the task's script was stopped at its limit of 1 second\n";
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "--sync=false");
    std::vector<std::string> args = {"--api-url", url, "check"};
    if (!sync) {
      args.push_back("--sync=false");
    }
    ProgramResult piped = Run(args, false);
    ProgramResult shown = Run(args, true);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(testing::MaskTimestamps(shown.out), testing::MaskTimestamps(piped.out));
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(shown.err, (sync ? sent : "") + slow);
  }

  // No shell at all: every task fails with "script failed", and one hint
  // says why.
  LabService::Get().Reset({200, CheckersJSON("s-1", {Task("T1", "exit 0"), Task("T2", "exit 0")})});
  tmp_.WriteFile("bin/.keep", "");
  const testing::EnvChanges no_shell = {{"PATH", tmp_.Join("bin")}};
  ProgramResult piped = Run({"--api-url", url, "check", "--sync=false"}, false, no_shell);
  ProgramResult shown = Run({"--api-url", url, "check", "--sync=false"}, true, no_shell);
  EXPECT_NE(piped.out.find("- T1: script failed\n- T2: script failed\n"), std::string::npos)
      << piped.out;
  EXPECT_EQ(testing::MaskTimestamps(shown.out), testing::MaskTimestamps(piped.out));
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(shown.err,
            "hint: the shell bash could not be started, so no task could run (it was looked for "
            "in the directories of PATH and not found): \"tarnwick doctor\" shows what this "
            "machine has\n");
}

TEST_F(HintProgramTest, AuthStatusInPlainWords) {
  const std::vector<std::string> args = {"--api-url", "http://127.0.0.1:8787", "auth", "status"};
  auto expect_notes = [&](const std::string& notes) {
    ProgramResult piped = Run(args, false);
    ProgramResult shown = Run(args, true);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(shown.err, notes);
    return piped.out;
  };
  expect_notes(
      "note: no sign-in is stored on this machine: run \"tarnwick login\"\n"
      "note: no lab token on this machine: \"tarnwick start LAB\" starts a lab session here\n");

  // As after start: a sign-in for this service and a lab session.
  const std::string expires = FormatRFC3339(Time::Now().AddSeconds(2 * 3600 + 300));
  WriteCredentials(R"({"access_token":"at-secret","refresh_token":"rt-secret","expires_at":")" +
                   expires + "\"}");
  tmp_.WriteFile("appdata/tarnwick/credentials.issuer", "http://127.0.0.1:8787\n", 0600);
  WriteLabContext(R"({"lab_session_id":"s-1"})");
  const std::string token = tmp_.Join("home/.tarnwick/lab/session.token");
  expect_notes("note: a sign-in is stored for http://127.0.0.1:8787, valid until " + expires +
               " (in 2 hours)\n"
               "note: \"tarnwick check\" and \"tarnwick submit\" use the lab token at " +
               token +
               " on this machine; \"tarnwick start\" and \"tarnwick whoami\" use the sign-in\n");

  // After a sign-out the lab token still works here: said, with the way to
  // remove it.
  ASSERT_EQ(Run({"logout"}, false).exit_code, 0);
  const std::string out = expect_notes(
      "note: no sign-in is stored on this machine: run \"tarnwick login\"\n"
      "note: signed out, but the lab token at " +
      token +
      " still lets \"tarnwick check\" and \"tarnwick submit\" run here; to remove it, delete " +
      token + " and the meta.json beside it\n");
  EXPECT_EQ(out,
            "source: injected\napi_url: http://127.0.0.1:8787\nhas_refresh: false\n"
            "injected_used: true\n");

  // Expired with a refresh token: the next command renews it.
  const std::string past = FormatRFC3339(Time::Now().AddSeconds(-(3 * 60 + 30)));
  WriteCredentials(R"({"access_token":"at-secret","refresh_token":"rt-secret","expires_at":")" +
                   past + "\"}");
  tmp_.WriteFile("appdata/tarnwick/credentials.issuer", "http://127.0.0.1:8787\n", 0600);
  expect_notes(
      "note: a sign-in is stored for http://127.0.0.1:8787; it expired 3 minutes ago (" + past +
      ") and the next command that needs it renews it\n"
      "note: \"tarnwick check\" and \"tarnwick submit\" use the lab token at " +
      token + " on this machine; \"tarnwick start\" and \"tarnwick whoami\" use the sign-in\n");
}

}  // namespace
}  // namespace tarnwick::app
