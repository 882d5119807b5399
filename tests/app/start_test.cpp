/*
 * Tests the start command, mostly by calling RunStart directly against a local HTTP server and
 * finally by running the built program for its exit codes. The fixture points the home and
 * settings variables at a temporary directory, so a test sets its scene by writing a credentials
 * file, giving the server its answers and then running the command. It judges the run by the
 * CommandResult, the two writers, the requests the server recorded and the files left in the lab
 * directory. Where the answer differs from case to case, the loop starts its own server instead of
 * using Serve and Run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "auth/lab_context.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using ::tarnwick::testing::ScopedEnv;

using testing::TempDir;
using testing::TestServer;

// Each connection serves one request: the program's HTTP connections are
// kept for reuse, and stopping a server must not wait for an idle one.
void OneRequestPerConnection(TestServer& s) {
  s.server().set_keep_alive_max_count(1);
}

// The far expiry lets the command send user-tok as it stands. Credentials without expires_at, as
// in the "refresh refused" case of Failures, make it call /auth/refresh first, which would upset
// the request counts here.
const std::string kValidCreds =
    "{\n  \"access_token\": \"user-tok\",\n  \"refresh_token\": \"ref\",\n  \"expires_at\": "
    "\"2099-01-01T00:00:00Z\",\n  \"token_type\": \"Bearer\"\n}";

// The expiry has a fraction of .75 so that the output tells cutting from rounding: it must print
// 09:15:02Z, where rounding would give 09:15:03Z.
const std::string kStarted =
    R"({"lab_session_id":"sess-42","lab_token":"lab-tok","expires_at":"2025-01-31T09:15:02.75Z",)"
    R"("lab":{"id":"lab-uuid","slug":"intro-linux","title":"Intro to Linux"}})";

// A user with stored credentials, a home for the lab context and a service
// that answers /labs/start with `status` and `body`.
class StartTest : public ::testing::Test {
 protected:
  // Sends each lookup of settings or home to the temporary directory on both Windows and POSIX.
  // The two entries without a value keep the caller's own XDG_CONFIG_HOME and LAB_SESSION_TOKEN
  // out of the tests.
  StartTest()
      : env_({{"APPDATA", tmp_.Join("appdata")},
              {"HOME", tmp_.Join("home")},
              {"USERPROFILE", tmp_.Join("home")},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"LAB_SESSION_TOKEN", std::nullopt}}) {}

  // Call this once, before the first Run, since it also starts the server. The refresh route
  // refuses with 401, so a run that has to refresh its token ends there and never reaches
  // /labs/start.
  void Serve(int status, const std::string& body) {
    OneRequestPerConnection(server_);
    server_.server().Post(
        "/labs/start", [this, status, body](const httplib::Request& req, httplib::Response& res) {
          // The server runs this handler on a thread of its own while the test thread reads
          // bodies_ through LastBody, so both sides take the lock.
          std::lock_guard<std::mutex> lock(mu_);
          bodies_.push_back(req.body);
          res.status = status;
          res.set_content(body, "application/json");
        });
    server_.Reply("POST", "/auth/refresh", 401, R"({"error":{"code":"invalid_grant"}})");
    server_.Start();
  }
  std::string LastBody() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_.empty() ? "" : bodies_.back();
  }

  // Fresh writers let a test check the output of its latest run alone. The server's request list
  // and the temporary directory do carry over between runs, which is why callers compare request
  // counts with one taken beforehand.
  CommandResult Run(const std::vector<std::string>& args) {
    out_ = StringWriter();
    err_ = StringWriter();
    GlobalOptions opts{server_.url(), false};
    return RunStart(Context::WithDeadlineIn(std::chrono::seconds(10)), args, opts, out_, err_);
  }

  std::string LabFile(const std::string& name) const {
    return testing::ReadWholeFile(tmp_.Join("home/.tarnwick/lab/" + name));
  }

  // Must stay ahead of env_: members are built in declaration order, and env_ is initialised with
  // paths joined onto this directory.
  TempDir tmp_;
  ScopedEnv env_;
  TestServer server_;
  StringWriter out_, err_;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

TEST_F(StartTest, RequestBodies) {
  tmp_.WriteFile("appdata/tarnwick/credentials.json", kValidCreds, 0600);
  Serve(200, kStarted);
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  const Case cases[] = {
      {{"intro-linux"}, R"({"lab_slug":"intro-linux","mode":"local","resume_if_active":true})"},
      {{"intro", "linux"}, R"({"lab_slug":"intro linux","mode":"local","resume_if_active":true})"},
      {{"  intro  "}, R"({"lab_slug":"intro","mode":"local","resume_if_active":true})"},
      {{"intro", "--mode", "remote"},
       R"({"lab_slug":"intro --mode remote","mode":"local","resume_if_active":true})"},
      {{"--mode", "remote", "intro"},
       R"({"lab_slug":"intro","mode":"remote","resume_if_active":true})"},
      {{"-mode=remote", "--", "--intro"},
       R"({"lab_slug":"--intro","mode":"remote","resume_if_active":true})"},
      {{"--lab-id", " 0b7e-uuid "},
       R"({"lab_id":"0b7e-uuid","mode":"local","resume_if_active":true})"},
      {{"--lab-id=0b7e-uuid", "intro"},
       R"({"lab_id":"0b7e-uuid","lab_slug":"intro","mode":"local","resume_if_active":true})"},
      {{"--no-resume", "intro"}, R"({"lab_slug":"intro","mode":"local","resume_if_active":false})"},
      {{"--no-resume=false", "intro"},
       R"({"lab_slug":"intro","mode":"local","resume_if_active":true})"},
      {{"--mode", "   ", "intro"}, R"({"lab_slug":"intro","resume_if_active":true})"},
      {{"--mode", " hybrid<x> ", "intro"},
       R"({"lab_slug":"intro","mode":"hybrid\u003cx\u003e","resume_if_active":true})"},
  };
  for (const auto& c : cases) {
    size_t before = server_.requests().size();
    auto r = Run(c.args);
    EXPECT_EQ(r.code, 0) << (r.error ? r.error->message() : "");
    auto reqs = server_.requests();
    // Stops the test on a wrong count, because back() would then be an older request or, on an
    // empty list, undefined.
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().target, "/labs/start");
    EXPECT_EQ(LastBody(), c.body);
    EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer user-tok");
  }
}

TEST_F(StartTest, PrintsWhatStartedAndSavesTheLabContext) {
  tmp_.WriteFile("appdata/tarnwick/credentials.json", kValidCreds, 0600);
  struct Case {
    std::string name;
    std::string answer;
    std::string out;
  };
  const std::string next = "Next: run `tarnwick check` then `tarnwick submit`\n";
  // The expiry loses its fraction but keeps its offset: 16:15:02+07:00 is not turned into UTC. An
  // answer without one prints year 1, and one without a lab leaves title and slug empty, hence
  // "Lab started:  ()".
  const Case cases[] = {
      {"full answer, fraction cut", kStarted,
       "Lab started: Intro to Linux (intro-linux)\nSession ID: sess-42\n"
       "Token expires at: 2025-01-31T09:15:02Z\n" +
           next},
      {"offset kept",
       R"({"lab_session_id":"s","lab_token":"t","expires_at":"2025-01-31T16:15:02+07:00"})",
       "Lab started:  ()\nSession ID: s\nToken expires at: 2025-01-31T16:15:02+07:00\n" + next},
      {"no expiry prints the zero time",
       R"({"lab_session_id":"s","lab_token":"t","lab":{"title":"T"}})",
       "Lab started: T ()\nSession ID: s\nToken expires at: 0001-01-01T00:00:00Z\n" + next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    OneRequestPerConnection(srv);
    srv.Reply("POST", "/labs/start", 200, c.answer);
    srv.Start();
    StringWriter out, err;
    auto r = RunStart(Context::WithDeadlineIn(std::chrono::seconds(10)), {"intro"},
                      {srv.url(), false}, out, err);
    ASSERT_EQ(r.code, 0) << (r.error ? r.error->message() : "");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
  }
  // The first case saved sess-42 and lab-tok, the later ones s and t, so this also shows that a
  // new start replaces the saved context. The token file ends in a newline and meta.json does not.
  EXPECT_EQ(LabFile("meta.json"), R"({"lab_session_id":"s"})");
  EXPECT_EQ(LabFile("session.token"), "t\n");
}

TEST_F(StartTest, Failures) {
  Serve(404, R"({"error":{"code":"lab_not_found","message":"no such lab"}})");
  struct Case {
    std::string name;
    std::optional<std::string> creds;
    std::vector<std::string> args;
    int code;
    std::string error;  // exact, or a prefix when it ends in "..."
    int requests;
  };
  const std::string usage = "usage: tarnwick start <lab-slug> [--mode local|remote]";
  // Code 2 means the user has to log in, code 1 covers the rest. The last number counts requests
  // of both kinds: for "refresh refused" the one request is the refresh itself, and for "lab not
  // found" it is the start call. A blank access token fails without a request even though a
  // refresh token is stored.
  const Case cases[] = {
      {"nothing named", kValidCreds, {}, 1, usage, 0},
      {"slug of blanks", kValidCreds, {"   "}, 1, usage, 0},
      {"lab id of blanks", kValidCreds, {"--lab-id", "  "}, 1, usage, 0},
      {"bad option",
       kValidCreds,
       {"--resume", "intro"},
       1,
       "flag provided but not defined: -resume",
       0},
      {"help", kValidCreds, {"--help"}, 1, "flag: help requested", 0},
      {"no credentials file",
       std::nullopt,
       {"intro"},
       2,
       "auth required: run tarnwick login (load credentials: open ...",
       0},
      {"blank stored token",
       R"({"access_token":" ","refresh_token":"r"})",
       {"intro"},
       2,
       "auth required: run tarnwick login (access token is missing)",
       0},
      {"refresh refused",
       R"({"access_token":"a","refresh_token":"r"})",
       {"intro"},
       2,
       "auth required: run tarnwick login (api error (401): invalid_grant)",
       1},
      {"lab not found", kValidCreds, {"intro"}, 1, "api error (404): lab_not_found", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the credentials of the case before, or "no credentials file" would find them.
    std::filesystem::remove_all(tmp_.Join("appdata"));
    if (c.creds) {
      tmp_.WriteFile("appdata/tarnwick/credentials.json", *c.creds, 0600);
    }
    size_t before = server_.requests().size();
    auto r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    ASSERT_TRUE(r.error);
    // Drops the three dots and compares the rest as a prefix, since the path and the system's
    // reason vary. The closing bracket shows that the cause is still wrapped whole.
    if (c.error.ends_with("...")) {
      std::string_view prefix(c.error.data(), c.error.size() - 3);
      EXPECT_TRUE(r.error->message().starts_with(prefix)) << r.error->message();
      EXPECT_TRUE(r.error->message().ends_with(")")) << r.error->message();
    } else {
      EXPECT_EQ(r.error->message(), c.error);
    }
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(static_cast<int>(server_.requests().size() - before), c.requests);
    // The directory outlives a case, so once a failed start creates it, each later case fails here
    // as well.
    EXPECT_FALSE(tmp_.Exists("home/.tarnwick/lab"));
  }
}

// The service has started the lab, yet the command must exit with 1 and print nothing when the
// answer lacks what the context needs. A token of blanks counts as missing.
TEST_F(StartTest, LabContextThatCannotBeSaved) {
  tmp_.WriteFile("appdata/tarnwick/credentials.json", kValidCreds, 0600);
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {R"({"lab_token":"t"})", "lab_session_id is required"},
      {R"({"lab_session_id":"s","lab_token":"  "})", "lab_token is required"},
  };
  for (const auto& c : cases) {
    TestServer srv;
    OneRequestPerConnection(srv);
    srv.Reply("POST", "/labs/start", 200, c.answer);
    srv.Start();
    StringWriter out, err;
    auto r = RunStart(Context::WithDeadlineIn(std::chrono::seconds(10)), {"intro"},
                      {srv.url(), false}, out, err);
    EXPECT_EQ(r.code, 1);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "started lab but failed to save local lab context: " + c.error);
    EXPECT_EQ(out.str(), "");
  }

  // The cause stays reachable: a lab base directory that is a file.
  tmp_.WriteFile("home/.tarnwick", "not a directory");
  // The plain file now in the place of .tarnwick blocks the lab directory. This relies on the two
  // cases above having failed before they created a directory of that name.
  TestServer srv;
  OneRequestPerConnection(srv);
  srv.Reply("POST", "/labs/start", 200, kStarted);
  srv.Start();
  StringWriter out, err;
  auto r = RunStart(Context::WithDeadlineIn(std::chrono::seconds(10)), {"intro"},
                    {srv.url(), false}, out, err);
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(r.error);
  ASSERT_NE(r.error->cause(), nullptr);
  EXPECT_EQ(r.error->message(),
            "started lab but failed to save local lab context: " + r.error->cause()->message());
}

// Runs the real program in a child process, so the variables go in through the run options and not
// through the fixture. The three runs share one directory and one server, and their order matters:
// the first needs the credentials to be absent.
TEST(StartCommandTest, ExitCodesOfTheProgram) {
  TempDir tmp;
  TestServer srv;
  srv.Reply("POST", "/labs/start", 200, kStarted);
  srv.Start();
  testing::RunOptions o;
  o.env = {{"APPDATA", tmp.Join("appdata")},
           {"HOME", tmp.Join("home")},
           {"USERPROFILE", tmp.Join("home")},
           {"XDG_CONFIG_HOME", std::nullopt},
           {"LAB_SESSION_TOKEN", std::nullopt}};
  auto none = testing::RunTarnwick({"--api-url", srv.url(), "start", "intro"}, o);
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("auth required: run tarnwick login (load credentials: ", 0), 0u)
      << none.err;

  tmp.WriteFile("appdata/tarnwick/credentials.json", kValidCreds, 0600);
  auto ok = testing::RunTarnwick({"--api-url", srv.url(), "start", "intro"}, o);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "Lab started: Intro to Linux (intro-linux)\nSession ID: sess-42\n"
            "Token expires at: 2025-01-31T09:15:02Z\n"
            "Next: run `tarnwick check` then `tarnwick submit`\n");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(tmp.ReadFile("home/.tarnwick/lab/session.token"), "lab-tok\n");
  EXPECT_EQ(tmp.ReadFile("home/.tarnwick/lab/meta.json"), R"({"lab_session_id":"sess-42"})");

  auto usage = testing::RunTarnwick({"--api-url", srv.url(), "start"}, o);
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, "usage: tarnwick start <lab-slug> [--mode local|remote]\n");
  // Only the successful run may reach the service; the ones without credentials or without a slug
  // stop before any request.
  EXPECT_EQ(srv.requests().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::app
