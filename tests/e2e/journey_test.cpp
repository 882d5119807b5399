// The learner's journey against the local lab service, both as real
// programs: login, auth status, whoami, start, check, the fix, check,
// submit; then the refresh of a short-lived access token, a sign-in
// approved on the verification page, and sign-ins that fail.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "live_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A text member of a JSON object, or "".
std::string Member(const std::string& json_text, std::string_view key) {
  std::string out;
  if (auto v = json::Parse(json_text)) {
    (void)json::ReadObject(
        *v, {{key, [&](const json::Value& m) { return json::ReadString(m, key, out); }}});
  }
  return out;
}

class Journey : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("home/.profile", ""); }

  // Starts the service with `options` and the sample lab "first-steps".
  std::unique_ptr<ServiceProcess> Service(std::vector<std::string> options) {
    options.push_back(std::string(TW_SOURCE_DIR) + "/examples/labs/first-steps.json");
    auto s = std::make_unique<ServiceProcess>(options, dir_.Join("service.log"));
    EXPECT_FALSE(s->url().empty()) << s->error();
    return s;
  }

  // A fresh learner: own HOME and APPDATA, no injected lab token.
  EnvChanges Env(const std::string& url) const {
    return {{"HOME", dir_.Join("home")},
            {"APPDATA", dir_.Join("appdata")},
            {"LAB_API_URL", url},
            {"LAB_SESSION_TOKEN", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt}};
  }
  ProgramResult Tarnwick(const std::string& url, const std::vector<std::string>& args) {
    RunOptions o;
    o.env = Env(url);
    o.timeout = 60s;
    return RunTarnwick(args, o);
  }
  std::string CredentialsPath() const { return dir_.Join("appdata/tarnwick/credentials.json"); }
  std::string Credentials() const { return ReadWholeFile(CredentialsPath()); }

  TempDir dir_;
};

TEST_F(Journey, FromSignInToSubmittedLab) {
  auto service = Service({"--auto-approve", "--poll-interval", "1"});
  ASSERT_FALSE(service->url().empty());
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // each must be a whole line of standard output
    std::function<void()> before = nullptr;
  };
  const Step steps[] = {
      {{"login"},
       {"Open this URL in your browser: " + service->url() + "/device",
        "Code expires in 600 seconds", "Login successful. Credentials saved."}},
      {{"auth", "status"},
       {"source: stored_credentials", "api_url: " + service->url(), "has_refresh: true",
        "injected_used: false"}},
      {{"whoami"}, {"Current user", "Username: learner", "Email: learner@example.com"}},
      {{"start", "first-steps"},
       {"Lab started: First steps on the lab machine (first-steps)",
        "Next: run `tarnwick check` then `tarnwick submit`"}},
      {{"check"},
       {"- HOME_DIR: PASS", "- NOTES_FILE: FAIL", "- SHELL_WORKS: PASS", "- TEMP_WRITABLE: PASS",
        "Summary: 3/4 passed",
        "- NOTES_FILE: create " + dir_.Join("home/lab-notes.txt") + " with the word hello in it",
        "Check: 75% (in_progress)", "Final: 75% (submitted)"}},
      {{"check"},
       {"- NOTES_FILE: PASS", "Summary: 4/4 passed", "Check: 100% (completed)",
        "Final: 100% (submitted)"},
       [&] { dir_.WriteFile("home/lab-notes.txt", "hello\n"); }},
      {{"submit"}, {"Submit result", "Check: 100% (completed)", "Final: 100% (submitted)"}},
  };
  std::string shown;
  for (const auto& step : steps) {
    if (step.before) {
      step.before();
    }
    std::string cmd = "tarnwick " + Join(step.args, " ");
    ProgramResult r = Tarnwick(service->url(), step.args);
    EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << cmd;
    for (const auto& line : step.lines) {
      EXPECT_TRUE(HasLine(r.out, line)) << cmd << ": no line \"" << line << "\" in\n" << r.out;
    }
    shown += r.out + r.err;
  }
  // The session that "start" saved is the one that was checked and submitted.
  std::string session =
      Member(ReadWholeFile(dir_.Join("home/.tarnwick/lab/meta.json")), "lab_session_id");
  EXPECT_TRUE(HasLine(shown, "Session ID: " + session)) << shown;

  service->Stop();
  std::string log = service->log();
  EXPECT_NE(log.find(" 127.0.0.1 POST /labs/" + session + "/submit 200\n"), std::string::npos)
      << log;
  std::string creds = Credentials();
  const std::string secrets[] = {
      Member(creds, "access_token"), Member(creds, "refresh_token"),
      std::string(TrimSpace(ReadWholeFile(dir_.Join("home/.tarnwick/lab/session.token"))))};
  for (const auto& secret : secrets) {
    ASSERT_FALSE(secret.empty()) << creds;
    EXPECT_EQ(shown.find(secret), std::string::npos) << "a token was shown";
    EXPECT_EQ(log.find(secret), std::string::npos) << "a token was logged";
  }
}

TEST_F(Journey, ShortLivedAccessTokensAreRefreshedAndRotated) {
  // Tokens within 15 s of expiry are refreshed first, so with a 10-second
  // lifetime every command refreshes.
  auto service = Service({"--auto-approve", "--poll-interval", "1", "--access-token-ttl", "10"});
  ASSERT_FALSE(service->url().empty());
  ASSERT_EQ(Tarnwick(service->url(), {"login"}).exit_code, 0);
  std::string first = Credentials();

  ProgramResult me = Tarnwick(service->url(), {"whoami"});
  EXPECT_EQ(me.exit_code, 0) << me.err;
  EXPECT_TRUE(HasLine(me.out, "Username: learner")) << me.out;
  std::string second = Credentials();
  EXPECT_NE(Member(second, "access_token"), Member(first, "access_token"));
  EXPECT_NE(Member(second, "refresh_token"), Member(first, "refresh_token"));

  // The first refresh token was used up by the rotation.
  httplib::Client http("127.0.0.1",
                       std::stoi(service->url().substr(service->url().rfind(':') + 1)));
  auto reuse =
      http.Post("/auth/refresh", R"({"refresh_token":")" + Member(first, "refresh_token") + R"("})",
                "application/json");
  ASSERT_TRUE(reuse);
  EXPECT_EQ(reuse->status, 401);
  EXPECT_NE(reuse->body.find("\"invalid_grant\""), std::string::npos) << reuse->body;

  ProgramResult start = Tarnwick(service->url(), {"start", "first-steps"});
  EXPECT_EQ(start.exit_code, 0) << start.err;

  // A stored refresh token that was already used is refused: sign in again.
  std::string stale = second;
  stale.replace(stale.find(Member(second, "refresh_token")), Member(second, "refresh_token").size(),
                Member(first, "refresh_token"));
  dir_.WriteFile("appdata/tarnwick/credentials.json", stale, 0600);
  ProgramResult refused = Tarnwick(service->url(), {"whoami"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "api error (401): invalid_grant\n");

  service->Stop();
  std::string log = service->log();
  EXPECT_NE(log.find(" POST /auth/refresh 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /auth/refresh 401 invalid_grant\n"), std::string::npos) << log;
}

// Eight commands that all need a refresh at once. The service takes each
// refresh token only once, so unless they take turns all but the first are
// refused; taking turns, the later ones use the token the first one saved.
TEST_F(Journey, CommandsRefreshingAtOnceAllSucceed) {
  auto service = Service({"--auto-approve", "--poll-interval", "1", "--access-token-ttl", "10"});
  ASSERT_FALSE(service->url().empty());
  ASSERT_EQ(Tarnwick(service->url(), {"login"}).exit_code, 0);

  constexpr int kCommands = 8;
  std::vector<ProgramResult> results(kCommands);
  std::vector<std::thread> runners;
  for (int i = 0; i < kCommands; ++i) {
    runners.emplace_back([&, i] { results[i] = Tarnwick(service->url(), {"whoami"}); });
  }
  for (auto& t : runners) {
    t.join();
  }
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "Username: learner")) << r.out;
  }
  // The sign-in survives for the next command.
  ProgramResult after = Tarnwick(service->url(), {"whoami"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  service->Stop();
  std::string log = service->log();
  EXPECT_EQ(log.find(" POST /auth/refresh 401"), std::string::npos) << log;
}

TEST_F(Journey, SignInApprovedOnTheVerificationPage) {
  auto service = Service({"--poll-interval", "1"});
  ASSERT_FALSE(service->url().empty());
  LiveProcess login(TarnwickBinary(), {"login"}, Env(service->url()), dir_.Join("login.err"));
  ASSERT_EQ(login.error(), "");
  std::string code;
  while (auto line = login.ReadLine(20s)) {
    if (line->starts_with("Enter code: ")) {
      code = line->substr(12);
      break;
    }
  }
  ASSERT_FALSE(code.empty()) << login.output();

  httplib::Client http("127.0.0.1",
                       std::stoi(service->url().substr(service->url().rfind(':') + 1)));
  auto page = http.Get(("/device?user_code=" + code).c_str());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("value=\"" + code + "\""), std::string::npos) << page->body;
  const std::string marker = "name=\"form_token\" value=\"";
  auto at = page->body.find(marker) + marker.size();
  std::string form_token = page->body.substr(at, page->body.find('"', at) - at);
  auto approved =
      http.Post("/device", "form_token=" + form_token + "&user_code=" + code + "&action=approve",
                "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200) << approved->body;

  EXPECT_EQ(login.Wait(30s), 0) << ReadWholeFile(dir_.Join("login.err"));
  EXPECT_TRUE(HasLine(login.output(), "Login successful. Credentials saved.")) << login.output();
  EXPECT_EQ(Tarnwick(service->url(), {"whoami"}).exit_code, 0);
}

TEST_F(Journey, FailedSignInsStoreNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> errors;  // one of these is the whole standard error
  };
  const Case cases[] = {
      {"denied",
       {"--auto-deny", "--poll-interval", "1"},
       {"login failed: access_denied: the sign-in was denied\n"}},
      // The client gives up at its own deadline, or the service tells it the
      // code expired, whichever comes first.
      {"code expired",
       {"--poll-interval", "1", "--device-code-ttl", "1"},
       {"login failed: device login timed out\n",
        "login failed: expired_token: the device code has expired; sign in again\n"}},
  };
  for (const auto& c : cases) {
    auto service = Service(c.options);
    ASSERT_FALSE(service->url().empty()) << c.name;
    ProgramResult r = Tarnwick(service->url(), {"login"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_TRUE(std::find(c.errors.begin(), c.errors.end(), r.err) != c.errors.end())
        << c.name << ": " << r.err;
    EXPECT_FALSE(HasLine(r.out, "Login successful. Credentials saved.")) << c.name;
    EXPECT_EQ(Credentials(), "") << c.name;
    ProgramResult status = Tarnwick(service->url(), {"auth", "status"});
    EXPECT_TRUE(HasLine(status.out, "source: none")) << c.name << ": " << status.out;
  }
}

}  // namespace
}  // namespace tarnwick::testing
