/*
 * Starts the built program as a child process with the whoami command and compares its exit code,
 * its output streams and the requests it made with what a test expects. A typical test writes a
 * credentials file into a temporary APPDATA, sets the replies for /auth/refresh and /me, starts a
 * local server and passes that server's address to the program. The child uses the real clock, so
 * stored expiry dates lie far in the past or the future. The last test skips the process and calls
 * the report printer directly.
 */
#include "app/whoami.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using testing::RunTarnwick;
using testing::TempDir;
using testing::TestServer;

// An expiry in 2099 keeps the stored token in use, so a run with this record goes straight to GET
// /me.
const std::string kValid =
    R"({"access_token":"user-tok","refresh_token":"ref","expires_at":"2099-01-01T00:00:00Z"})";
// The expiry is long past, so the program has to refresh before it may ask for /me. Tests also
// compare the file with this text to show that it was not rewritten.
const std::string kExpired =
    R"({"access_token":"user-tok","refresh_token":"ref","expires_at":"2001-01-01T00:00:00Z"})";
// The angle brackets tell the two outputs apart: the text report prints them as they are, the JSON
// output escapes them.
const std::string kMe = R"({"id":"u-1","username":"ada","email":"ada<x>@example.test"})";

// Runs the built program with its credentials in a temporary APPDATA.
struct Whoami {
  // With `noDirs`, APPDATA is blank and there is no home directory either.
  testing::ProgramResult Run(const std::string& url, std::vector<std::string> args,
                             bool noDirs = false) {
    testing::RunOptions o;
    // Clearing XDG_CONFIG_HOME and LAB_SESSION_TOKEN keeps the developer's own folder and lab
    // token out of the result.
    o.env = {{"APPDATA", noDirs ? "  " : tmp.Join("appdata")},
             {"HOME", noDirs ? std::nullopt : std::optional<std::string>(tmp.Join("home"))},
             {"USERPROFILE", tmp.Join("home")},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", std::nullopt}};
    args.insert(args.begin(), {"--api-url", url, "whoami"});
    return RunTarnwick(args, o);
  }
  void Creds(const std::string& text) {
    tmp.WriteFile("appdata/tarnwick/credentials.json", text, 0600);
  }
  TempDir tmp;
};

TEST(WhoamiTest, FailuresAndTheirExitCodes) {
  struct Case {
    std::string name;
    std::optional<std::string> creds;  // nullopt: no file
    bool noDirs;                       // APPDATA blank, no HOME
    int refreshStatus;
    int meStatus;
    std::string meBody;
    int code;
    std::string err;
    // Total over both endpoints, so 1 with an expired record means that the refresh failed and /me
    // was not asked.
    int requests;
  };
  // Exit code 2 is for a sign-in that is absent or refused with 401, whether by the refresh or by
  // /me; the other failures give 1, among them 403, 500 and an unreadable file. The row without a
  // refresh token has no expires_at either, which makes a refresh due and so brings up the missing
  // token.
  const Case cases[] = {
      {"no credentials file", std::nullopt, false, 200, 200, kMe, 2,
       "auth required: run tarnwick login\n", 0},
      {"no place for credentials", std::nullopt, true, 200, 200, kMe, 1,
       "load credentials: APPDATA is not set\n", 0},
      {"blank access token", R"({"access_token":"","refresh_token":"r"})", false, 200, 200, kMe, 1,
       "access token is missing\n", 0},
      {"unreadable file", "{", false, 200, 200, kMe, 1, "load credentials: ", 0},
      {"refresh refused with 401", kExpired, false, 401, 200, kMe, 2,
       "api error (401): invalid_grant\n", 1},
      {"refresh fails otherwise", kExpired, false, 500, 200, kMe, 1,
       "api error (500): invalid_grant\n", 1},
      {"no refresh token", R"({"access_token":"a","refresh_token":" "})", false, 200, 200, kMe, 1,
       "refresh token is missing\n", 0},
      {"token refused", kValid, false, 200, 401, R"({"error":{"message":"expired"}})", 2,
       "api error (401): expired\n", 1},
      {"forbidden", kValid, false, 200, 403, R"({"error":{"code":"forbidden"}})", 1,
       "api error (403): forbidden\n", 1},
      {"server error", kValid, false, 200, 500, "oops", 1, "api error (500): oops\n", 1},
      {"answer that does not decode", kValid, false, 200, 200, R"({"id":7})", 1,
       "decode response: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Whoami w;
    if (c.creds) {
      w.Creds(*c.creds);
    }
    TestServer srv;
    srv.Reply("POST", "/auth/refresh", c.refreshStatus,
              c.refreshStatus == 200
                  ? R"({"access_token":"new","refresh_token":"r2","expires_in":60})"
                  : R"({"error":{"code":"invalid_grant"}})");
    srv.Reply("GET", "/me", c.meStatus, c.meBody);
    srv.Start();
    auto r = w.Run(srv.url(), {}, c.noDirs);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match at the start alone, so this is a prefix test; a row such as
    // "decode response: " can leave out the decoder's own wording.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(static_cast<int>(srv.requests().size()), c.requests);
  }
}

TEST(WhoamiTest, ReportAndJSON) {
  struct Case {
    std::vector<std::string> args;
    std::string me;
    std::string out;
  };
  // Options end at the first plain argument, so "extra" before --json still gives the text report.
  // One dash or two mean the same, and --pretty gives JSON even without --json. An empty body
  // counts like {}: the fields stay empty and the exit code stays 0.
  const Case cases[] = {
      {{}, kMe, "Current user\nID: u-1\nUsername: ada\nEmail: ada<x>@example.test\n"},
      {{"extra", "--json"},
       kMe,
       "Current user\nID: u-1\nUsername: ada\nEmail: ada<x>@example.test\n"},
      {{"--json"},
       kMe,
       R"({"id":"u-1","username":"ada","email":"ada\u003cx\u003e@example.test"})"
       "\n"},
      {{"--pretty"},
       kMe,
       "{\n  \"id\": \"u-1\",\n  \"username\": \"ada\",\n  \"email\": "
       "\"ada\\u003cx\\u003e@example.test\"\n}\n"},
      {{"--json", "--pretty"},
       kMe,
       "{\n  \"id\": \"u-1\",\n  \"username\": \"ada\",\n  \"email\": "
       "\"ada\\u003cx\\u003e@example.test\"\n}\n"},
      {{}, "{}", "Current user\nID: \nUsername: \nEmail: \n"},
      {{"-json"},
       "",
       R"({"id":"","username":"","email":""})"
       "\n"},
  };
  Whoami w;
  w.Creds(kValid);
  for (const auto& c : cases) {
    TestServer srv;
    srv.Reply("GET", "/me", 200, c.me);
    srv.Start();
    auto r = w.Run(srv.url(), c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto reqs = srv.requests("/me");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer user-tok");
  }
}

TEST(WhoamiTest, RefreshesAnExpiredTokenFirst) {
  Whoami w;
  w.Creds(kExpired);
  TestServer srv;
  srv.Reply("POST", "/auth/refresh", 200,
            R"({"access_token":"fresh-tok","refresh_token":"r2","expires_in":600})");
  srv.Reply("GET", "/me", 200, kMe);
  srv.Start();
  auto r = w.Run(srv.url(), {"--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto me = srv.requests("/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].Header("Authorization"), "Bearer fresh-tok");
  std::string creds = w.tmp.ReadFile("appdata/tarnwick/credentials.json");
  // The space after the colon belongs to the indented form in which the program saves; kExpired
  // was written without it.
  EXPECT_NE(creds.find("\"access_token\": \"fresh-tok\""), std::string::npos) << creds;
}

// A refresh answered with success but no token at all is a failure: the
// stored sign-in stays for the next try.
TEST(WhoamiTest, ARefreshAnswerWithoutTokensKeepsTheSignIn) {
  // Both answers come with status 200, so the status alone cannot tell that the refresh failed.
  for (const std::string answer : {"{}", ""}) {
    SCOPED_TRACE(answer);
    Whoami w;
    w.Creds(kExpired);
    TestServer srv;
    srv.Reply("POST", "/auth/refresh", 200, answer);
    srv.Reply("GET", "/me", 200, kMe);
    srv.Start();
    auto r = w.Run(srv.url(), {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "refresh: the service's answer carried no token; the stored sign-in is kept\n");
    EXPECT_EQ(srv.requests("/me").size(), 0u);
    EXPECT_EQ(w.tmp.ReadFile("appdata/tarnwick/credentials.json"), kExpired);
  }
}

// A sign-in made against one service is not sent to another: exit 2, and
// the other service hears nothing.
TEST(WhoamiTest, ASignInOfAnotherServiceIsNotSent) {
  Whoami w;
  w.Creds(kValid);
  // No replies are set here: the issuer can show whether a request reached it, but it has no
  // answer for /me.
  TestServer issuer;
  issuer.Start();
  w.tmp.WriteFile("appdata/tarnwick/credentials.issuer", issuer.url() + "\n", 0600);
  TestServer srv;
  srv.Reply("GET", "/me", 200, kMe);
  srv.Start();
  auto r = w.Run(srv.url(), {});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "the stored sign-in was issued by " + issuer.url() +
                       ", not by the service in force, " + srv.url() + "\n");
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(issuer.requests().empty());

  // Its own service still gets it.
  auto own = w.Run(issuer.url() + "/", {});
  EXPECT_EQ(own.exit_code, 1);  // this one has no /me: but the token went there
  // The address used above ends in a slash that credentials.issuer does not have; the two still
  // count as the same service.
  auto reqs = issuer.requests("/me");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer user-tok");
}

// Waiting for another command's refresh says so only on a terminal: on a
// pipe standard error stays as it was.
TEST(WhoamiTest, WaitingForAnotherRefreshAddsNothingOnAPipe) {
  Whoami w;
  w.Creds(kExpired);
  TestServer srv;
  srv.Reply("POST", "/auth/refresh", 200,
            R"({"access_token":"fresh-tok","refresh_token":"r2","expires_in":600})");
  srv.Reply("GET", "/me", 200, kMe);
  srv.Start();
  auto other = platform::FileLock::Acquire(Context::Background(),
                                           w.tmp.Join("appdata/tarnwick/credentials.json.lock"),
                                           std::chrono::milliseconds(0));
  ASSERT_TRUE(other) << other.error().message();
  // Release has to come from a second thread, since Run blocks until the child has ended. Holding
  // the lock 1.5 s past kLongLockWait takes the child beyond the point where a terminal would get
  // the waiting notice.
  std::thread releaser([&] {
    std::this_thread::sleep_for(platform::kLongLockWait + std::chrono::milliseconds(1500));
    other->Release();
  });
  auto r = w.Run(srv.url(), {});
  releaser.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The lock holder saved nothing, so the stored token is still expired after the wait and the
  // child sends its own refresh, once.
  EXPECT_EQ(srv.requests("/auth/refresh").size(), 1u);
}

#if !defined(_WIN32)
// Runs `tarnwick whoami` with the credentials folder mounted read-only in a
// mount namespace of its own (as root does not heed permission bits, only a
// read-only mount makes the folder refuse root as well). nullopt when this
// machine cannot make one.
std::optional<testing::ProgramResult> WhoamiOnReadOnlyFolder(Whoami& w, const std::string& url) {
  // As another user, a user namespace in which we are root.
  const std::string flags = ::geteuid() == 0 ? "-m" : "-rm";
  // A trial run with /bin/true finds out whether a namespace can be made here, so that a refusal
  // ends in a skipped test and not in a misleading failure.
  if (testing::RunProgram("/usr/bin/unshare", {flags, "/bin/true"}).exit_code != 0) {
    return std::nullopt;
  }
  testing::RunOptions o;
  o.env = {{"APPDATA", w.tmp.Join("appdata")},
           {"HOME", w.tmp.Join("home")},
           {"XDG_CONFIG_HOME", std::nullopt},
           {"LAB_SESSION_TOKEN", std::nullopt},
           {"TW_DIR", w.tmp.Join("appdata/tarnwick")},
           {"TW_BIN", testing::TarnwickBinary()},
           {"TW_URL", url}};
  // remount,bind,ro changes an existing mount, so the folder is first bound onto itself to become
  // one. The && chain keeps the program from running on a writable folder if a mount fails, and
  // exec makes the shell's exit code the program's own.
  const std::string script =
      "mount --bind \"$TW_DIR\" \"$TW_DIR\" && mount -o remount,bind,ro \"$TW_DIR\" && "
      "exec \"$TW_BIN\" --api-url \"$TW_URL\" whoami";
  return testing::RunProgram("/usr/bin/unshare", {flags, "/bin/sh", "-c", script}, o);
}

// A read-only configuration folder: the refresh is not sent at all, since
// its answer could not be saved and the refresh token would be spent for
// nothing; the stored file stays byte for byte.
TEST(WhoamiTest, NoRefreshIntoAReadOnlyFolder) {
  Whoami w;
  w.Creds(kExpired);
  TestServer srv;
  srv.Reply("POST", "/auth/refresh", 200,
            R"({"access_token":"fresh-tok","refresh_token":"r2","expires_in":600})");
  srv.Reply("GET", "/me", 200, kMe);
  srv.Start();
  auto r = WhoamiOnReadOnlyFolder(w, srv.url());
  if (!r) {
    GTEST_SKIP() << "no mount namespace on this machine";
  }
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->out, "");
  // The refresh already stops at the lock file, which has to be opened in the folder before a
  // request is sent.
  EXPECT_EQ(r->err, "sign-in not refreshed, the stored one is kept: lock " +
                        w.tmp.Join("appdata/tarnwick/credentials.json.lock") +
                        ": Read-only file system\n");
  EXPECT_EQ(srv.requests().size(), 0u);
  EXPECT_EQ(w.tmp.ReadFile("appdata/tarnwick/credentials.json"), kExpired);
}
#endif

TEST(WhoamiTest, BadOptions) {
  Whoami w;
  auto r = w.Run("http://127.0.0.1:1", {"--insecure"});
  EXPECT_EQ(r.exit_code, 1);
  // The complaint is expected twice, once ahead of the usage text and once after it as the
  // command's own error. Nothing has to listen on the address, as the options are refused first.
  EXPECT_EQ(r.err,
            "flag provided but not defined: -insecure\nUsage of whoami:\n"
            "  -json\n    \toutput as JSON\n  -pretty\n    \tpretty JSON output\n"
            "flag provided but not defined: -insecure\n");
  auto bad = w.Run("   ", {});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "api url is required\n");
}

TEST(WhoamiReportTest, PrintsFourLines) {
  StringWriter out;
  // The %d must come out unchanged, which shows that values are not used as a format string; an
  // empty value still gets its label.
  printWhoAmI(out, {"id %d", "name\twith tab", ""});
  EXPECT_EQ(out.str(), "Current user\nID: id %d\nUsername: name\twith tab\nEmail: \n");
}

}  // namespace
}  // namespace tarnwick::app
