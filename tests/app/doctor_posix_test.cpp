// `tarnwick doctor` through the built program against loopback services, on
// a scratch home with and without a sign-in and a lab context.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;
using testing::RunTarnwick;

const std::string kAccess = "acc-SECRET-0123456789";
const std::string kRefresh = "ref-SECRET-abcdef";
const std::string kLab = "lab-SECRET-zyxwvu";

// An HTTP date `offset` seconds from now.
std::string HttpDate(std::int64_t offset) {
  std::time_t t = std::time(nullptr) + offset;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A service that answers GET /me without credentials with 401, its Date
// header `offset` seconds away from this machine's clock.
void ServeMe(testing::TestServer& server, std::int64_t offset) {
  server.server().Get("/me", [offset](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("Date", HttpDate(offset));
    res.set_content(R"({"error":{"code":"unauthorized","message":"no token"}})",
                    "application/json");
  });
  server.Start();
}

// The member `key` of the object `v`; a null value when it has none.
const json::Value& Get(const json::Value& v, const std::string& key) {
  static const json::Value kNull;
  for (const auto& [k, member] : v.members()) {
    if (k == key) {
      return member;
    }
  }
  return kNull;
}

class Doctor : public ::testing::Test {
 protected:
  // HOME in the scratch directory and nothing else that names a place or a
  // token.
  testing::EnvChanges Env() const {
    return {{"HOME", dir.Join("home")},        {"APPDATA", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt}, {"LAB_SESSION_TOKEN", std::nullopt},
            {"LAB_API_URL", std::nullopt},     {"HTTPS_PROXY", std::nullopt},
            {"https_proxy", std::nullopt},     {"HTTP_PROXY", std::nullopt},
            {"http_proxy", std::nullopt},      {"NO_PROXY", std::nullopt},
            {"no_proxy", std::nullopt}};
  }
  testing::ProgramResult Run(std::vector<std::string> args,
                             const testing::EnvChanges& extra = {}) const {
    testing::EnvChanges env = Env();
    for (const auto& [k, v] : extra) {
      env[k] = v;
    }
    return RunTarnwick(args, {env, "", milliseconds(60000)});
  }
  void SignIn() const {
    dir.WriteFile("home/.config/tarnwick/credentials.json",
                  "{\"access_token\":\"" + kAccess + "\",\"refresh_token\":\"" + kRefresh +
                      "\",\"expires_at\":\"2099-01-01T00:00:00Z\",\"token_type\":\"Bearer\"}",
                  0600);
  }
  void StartLab() const {
    dir.WriteFile("home/.tarnwick/lab/session.token", kLab + "\n", 0600);
    dir.WriteFile("home/.tarnwick/lab/meta.json", R"({"lab_session_id":"s-1"})", 0600);
  }
  // No token appears anywhere in what the program wrote.
  static void ExpectNoSecret(const testing::ProgramResult& run) {
    for (const std::string& secret : {kAccess, kRefresh, kLab, std::string("SECRET")}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
  }
  static void ExpectLine(const std::string& out, const std::string& start) {
    bool found = out.starts_with(start) || out.find("\n" + start) != std::string::npos;
    EXPECT_TRUE(found) << "no line starting \"" << start << "\" in:\n" << out;
  }

  testing::TempDir dir;
};

TEST_F(Doctor, ScratchHomeWithoutSignInWarnsAndPasses) {
  testing::TestServer server;
  ServeMe(server, 0);
  auto run = Run({"--api-url", server.url(), "doctor"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.err, "");
  ExpectLine(run.out, "ok   version: tarnwick ");
  ExpectLine(run.out, "ok   system: ");
  ExpectLine(run.out, "ok   service address: " + server.url() + " (from --api-url)\n");
  ExpectLine(run.out, "ok   proxy: none: a direct connection");
  ExpectLine(run.out, "ok   certificates: not used (plain HTTP)\n");
  ExpectLine(run.out, "ok   service: answers GET " + server.url() + "/me with HTTP 401 in ");
  ExpectLine(run.out, "ok   clock: this machine's clock is ");
  ExpectLine(run.out, "warn sign-in: none stored (" + dir.Join("home") +
                          "/.config/tarnwick/credentials.json): \"tarnwick login\" signs in\n");
  ExpectLine(run.out, "warn lab context: no lab token, no meta.json");
  ExpectLine(run.out, "ok   shell: bash at /");
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "no colour on a pipe";
  // The request carried no credentials.
  ASSERT_EQ(server.requests("/me").size(), 1u);
  EXPECT_FALSE(server.requests("/me")[0].HasHeader("Authorization"));
}

TEST_F(Doctor, SignInAndLabContextShownWithoutTheirTokens) {
  testing::TestServer server;
  ServeMe(server, 0);
  SignIn();
  StartLab();
  auto run = Run({"doctor"}, {{"LAB_API_URL", server.url()}});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  ExpectLine(run.out, "ok   service address: " + server.url() + " (from LAB_API_URL)\n");
  ExpectLine(run.out, "ok   sign-in: " + dir.Join("home") +
                          "/.config/tarnwick/credentials.json, mode 0600, access token present "
                          "(21 characters), expires 2099-01-01T00:00:00Z (in ");
  EXPECT_NE(run.out.find(", refresh token present\n"), std::string::npos) << run.out;
  ExpectLine(run.out,
             "ok   lab context: lab token from session.token (17 characters), session id "
             "present in meta.json, in " +
                 dir.Join("home") + "/.tarnwick/lab\n");
  ExpectNoSecret(run);

  // The service that issued the sign-in, when its file names one.
  dir.WriteFile("home/.config/tarnwick/credentials.issuer", server.url() + "\n", 0600);
  auto same = Run({"doctor"}, {{"LAB_API_URL", server.url()}});
  EXPECT_NE(same.out.find(", refresh token present, issued by " + server.url() + "\n"),
            std::string::npos)
      << same.out;
  dir.WriteFile("home/.config/tarnwick/credentials.issuer", "http://127.0.0.1:1\n", 0600);
  auto other = Run({"doctor"}, {{"LAB_API_URL", server.url()}});
  ExpectLine(other.out, "warn sign-in: ");
  EXPECT_NE(other.out.find(", issued by http://127.0.0.1:1, not the service in force"),
            std::string::npos)
      << other.out;
  std::remove(dir.Join("home/.config/tarnwick/credentials.issuer").c_str());

  // The same facts as one JSON object.
  auto js = Run({"doctor", "--json"}, {{"LAB_API_URL", server.url()}});
  EXPECT_EQ(js.exit_code, 0);
  ExpectNoSecret(js);
  auto doc = json::Parse(js.out);
  ASSERT_TRUE(doc.has_value()) << js.out;
  EXPECT_EQ(Get(*doc, "status").text(), "ok");
  std::vector<std::string> names;
  for (const json::Value& check : Get(*doc, "checks").items()) {
    names.push_back(Get(check, "name").text());
    if (names.back() == "service") {
      EXPECT_EQ(Get(Get(check, "facts"), "http_status").text(), "401");
    }
    if (names.back() == "sign-in") {
      EXPECT_EQ(Get(Get(check, "facts"), "access_token_length").text(), "21");
      EXPECT_EQ(Get(Get(check, "facts"), "mode").text(), "0600");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"version", "system", "service address", "proxy",
                                             "certificates", "service", "clock", "sign-in",
                                             "lab context", "shell"}));

  // A token from the environment is named, not shown.
  auto env = Run({"doctor"}, {{"LAB_API_URL", server.url()}, {"LAB_SESSION_TOKEN", kLab}});
  ExpectLine(env.out, "ok   lab context: lab token from LAB_SESSION_TOKEN (17 characters)");
  ExpectNoSecret(env);
}

TEST_F(Doctor, FailuresEndWithExitCodeOne) {
  testing::TestServer skewed;
  ServeMe(skewed, -3600);
  testing::TestServer closed;
  closed.Start();
  std::string unused = closed.url();
  closed.Stop();

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string line;       // the start of the failing line
    std::string also = "";  // more that the output holds
  };
  const Case cases[] = {
      {"a clock an hour off",
       {"--api-url", skewed.url(), "doctor"},
       // 3600 or 3601: the Date header has whole seconds.
       "fail clock: this machine's clock is 360"},
      {"nothing listening",
       {"--api-url", unused, "doctor"},
       "fail service: no answer: Get \"" + unused + "/me\": "},
      {"an address without its scheme",
       {"--api-url", unused.substr(std::string("http://").size()), "doctor"},
       "fail service address: " + unused.substr(std::string("http://").size()) +
           " (from --api-url): invalid api url: ",
       " (an address starts with http:// or https://)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run(c.args);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    ExpectLine(run.out, c.line);
    EXPECT_NE(run.out.find(c.also), std::string::npos) << run.out;
  }

  // A damaged sign-in file is a failure that names its way out.
  dir.WriteFile("home/.config/tarnwick/credentials.json", "{", 0600);
  testing::TestServer fine;
  ServeMe(fine, 0);
  auto broken = Run({"--api-url", fine.url(), "doctor"});
  EXPECT_EQ(broken.exit_code, 1);
  ExpectLine(broken.out, "fail sign-in: ");
  EXPECT_NE(broken.out.find("\"tarnwick login\" writes it again\n"), std::string::npos)
      << broken.out;
}

TEST_F(Doctor, ProxyAndCertificatesNamedWithoutSecrets) {
  testing::TempDir certs;
  auto run = Run({"--api-url", "https://service.invalid", "doctor"},
                 {{"HTTPS_PROXY", "http://user:pw-SECRET@127.0.0.1:1"},
                  {"SSL_CERT_FILE", certs.Join("ca.pem")},
                  {"SSL_CERT_DIR", std::nullopt},
                  {"CURL_CA_BUNDLE", std::nullopt}});
  EXPECT_EQ(run.exit_code, 1);
  // Nothing listens there: the proxy itself is asked, and found wanting.
  ExpectLine(
      run.out,
      "fail proxy: http://127.0.0.1:1 with credentials (from HTTPS_PROXY) does not answer: ");
  EXPECT_NE(run.out.find(": fix or unset HTTPS_PROXY\n"), std::string::npos) << run.out;
  ExpectLine(run.out, "ok   certificates: file " + certs.Join("ca.pem"));
  EXPECT_NE(run.out.find("(chosen by SSL_CERT_FILE)\n"), std::string::npos) << run.out;
  ExpectLine(run.out, "fail service: no answer: ");
  ExpectNoSecret(run);
}

// Paths and addresses come from the environment and may hold any byte; the
// report shows them escaped, one line a finding, on a pipe as on a terminal,
// and --json stays valid JSON.
TEST_F(Doctor, ControlCharactersInPathsAreEscapedOnAPipe) {
  testing::TestServer server;
  ServeMe(server, 0);
  const std::string home = dir.Join("h\x1b]0;pwned\x07\xff\nok   fake\xe2\x80\x8f");
  const std::string shown = dir.Join("h\\x1b]0;pwned\\x07\\xff\\x0aok   fake\\u200f");
  struct Case {
    std::string name;
    testing::EnvChanges env;
    std::string line;  // the start of a line of the report
  };
  const Case cases[] = {
      {"a home with control characters",
       {{"HOME", home}, {"LAB_API_URL", server.url()}},
       "warn sign-in: none stored (" + shown + "/.config/tarnwick/credentials.json)"},
      {"an address with control characters",
       {{"LAB_API_URL", "http://127.0.0.1:1/\x1b[2J\r\xc2\x9b"}},
       "fail service address: http://127.0.0.1:1/\\x1b[2J\\x0d\\u009b (from LAB_API_URL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Run({"doctor"}, c.env);
    ExpectLine(run.out, c.line);
    for (char bad : {'\x1b', '\x07', '\r', '\xff', '\xc2'}) {
      EXPECT_EQ(run.out.find(bad), std::string::npos) << run.out;
    }
    for (std::string_view line : Split(run.out, '\n')) {
      if (!line.empty()) {
        EXPECT_TRUE(line.starts_with("ok   ") || line.starts_with("warn ") ||
                    line.starts_with("fail "))
            << "a finding broke its line: " << line;
      }
    }
    auto js = Run({"doctor", "--json"}, c.env);
    auto doc = json::Parse(js.out);
    ASSERT_TRUE(doc.has_value()) << js.out;
    EXPECT_EQ(js.out.find('\x1b'), std::string::npos);
  }
}

TEST_F(Doctor, TlsVersionAndCertificateCheck) {
  if (!testing::TlsTestServerAvailable()) {
    GTEST_SKIP() << "no TLS test server in this build";
  }
  testing::TlsTestServer server;
  ServeMe(server, 0);

  // The self-signed certificate is refused when checked...
  auto checked = Run({"--api-url", server.url(), "doctor"});
  EXPECT_EQ(checked.exit_code, 1) << checked.out;
  ExpectLine(checked.out, "ok   certificates: ");
  ExpectLine(checked.out, "fail service: no answer: Get \"" + server.url() + "/me\": ");

  // ...and the exchange, with its TLS version, shown when it is not.
  auto insecure = Run({"--api-url", server.url(), "--insecure", "doctor"});
  EXPECT_EQ(insecure.exit_code, 0) << insecure.out;
  ExpectLine(insecure.out,
             "warn certificates: the service's certificate is not checked (--insecure)\n");
  ExpectLine(insecure.out, "ok   service: answers GET " + server.url() + "/me with HTTP 401 in ");
  EXPECT_NE(insecure.out.find(", TLSv1."), std::string::npos) << insecure.out;
  EXPECT_NE(insecure.out.find(", certificate not checked)"), std::string::npos) << insecure.out;
}

TEST_F(Doctor, WarnsWhenTheAnswerIsNotTheLabService) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string why;
  };
  const Case cases[] = {
      {"an unknown path", 404, R"({"error":{"code":"not_found","message":"no such endpoint"}})",
       ": the lab service answers 200 or 401 here; check the address\n"},
      {"a web page", 200, "<!doctype html>\n<html><body>Welcome</body></html>\n",
       ": the answer is a web page, not the lab service's JSON; check the address\n"},
      {"plain text", 401, "Unauthorized",
       ": the answer is not JSON, so this is not the lab service; check the address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server;
    server.Reply("GET", "/me", c.status, c.body);
    server.Start();
    auto run = Run({"--api-url", server.url(), "doctor"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    ExpectLine(run.out, "warn service: answers GET " + server.url() + "/me with HTTP " +
                            std::to_string(c.status) + " in ");
    EXPECT_NE(run.out.find(c.why), std::string::npos) << run.out;
  }
}

TEST_F(Doctor, AsksTheProxyItself) {
  // Any HTTP answer shows that the proxy's name resolves and that it
  // listens; the service behind it is never reached by name here.
  testing::TestServer proxy;
  proxy.Start();
  auto run = Run({"--api-url", "http://service.invalid", "doctor"}, {{"HTTP_PROXY", proxy.url()}});
  ExpectLine(run.out, "ok   proxy: " + proxy.url() + " (from HTTP_PROXY), answers\n");
  // First the proxy's own question, sent to it directly.
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].target, "/");
}

}  // namespace
}  // namespace tarnwick::app
