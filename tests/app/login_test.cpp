/*
 * Runs the built tarnwick program against loopback services and checks sign-in end to end: what it
 * prints, its exit code, the requests it makes and the credentials it saves. A typical test builds
 * a Sandbox for the child's files and environment, gives an AccountServer its poll answers, adds
 * the fixed replies, starts the server, and only then runs the command with the server's URL. On
 * systems other than Windows, further tests cover opening the browser. There a shell script stands
 * in for the URL handler and leaves its arguments and pid in a record directory for the test to
 * read. The last tests call platform::StartDetached directly in the test process and look at the
 * result through /proc and waitpid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/browser.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::RunTarnwick;
using testing::TempDir;
using testing::TestServer;

struct Answer {
  int status;
  std::string body;
};

// A service for sign-in and the user's own requests: fixed answers to the
// device start, refresh, /me and /labs/start, and scripted poll answers (the
// last one repeats).
class AccountServer {
 public:
  // `polls` must hold at least one answer, since the handler takes the front without looking. Only
  // the poll route is set up here; a test adds the other replies itself. The handler keeps `this`,
  // so the object has to stay where it was built.
  explicit AccountServer(std::vector<Answer> polls) : polls_(polls.begin(), polls.end()) {
    server_.server().Post("/auth/device/token",
                          [this](const httplib::Request&, httplib::Response& res) {
                            // The server runs handlers on its own threads, so reading the queue
                            // and popping it must be one step.
                            std::lock_guard<std::mutex> lock(mu_);
                            Answer a = polls_.front();
                            // The last answer stays in the queue. With {kPending, kTokens} the
                            // first poll gets 400 and the second and later ones get the tokens.
                            if (polls_.size() > 1) {
                              polls_.pop_front();
                            }
                            res.status = a.status;
                            res.set_content(a.body, "application/json");
                          });
  }
  // Tests add their replies through this and call Start() before they ask for url().
  TestServer& server() { return server_; }
  std::string url() const { return server_.url(); }

 private:
  TestServer server_;
  std::mutex mu_;
  std::deque<Answer> polls_;
};

// The answer to the device start. `complete` goes into the JSON as it is, so it must not contain a
// double quote or a backslash. The numbers are written bare: StartBody(600, 1) ends with
// "expires_in":600,"interval":1}.
std::string StartBody(std::int64_t expiresIn, std::int64_t interval,
                      const std::string& complete = "https://example.test/device?code=WXYZ-1234") {
  return R"({"device_code":"dev-code","user_code":"WXYZ-1234","verification_uri":"https://example.test/device",)"
         R"("verification_uri_complete":")" +
         complete + R"(","expires_in":)" + std::to_string(expiresIn) + R"(,"interval":)" +
         std::to_string(interval) + "}";
}

// The code decides what the client does, not the status: authorization_pending keeps it polling,
// while access_denied, also sent with 400, ends the login.
const Answer kPending{400, R"({"error":{"code":"authorization_pending","message":"waiting"}})"};
// Both values contain "SECRET", which lets one search of the collected output find either of them.
const Answer kTokens{
    200, R"({"access_token":"acc-SECRET-1","refresh_token":"ref-SECRET-1","expires_in":3600})"};

// The prompt shows the plain address, not the complete one that the browser gets. The expiry line
// is left out because its number depends on the StartBody of the test.
const std::string kPrompt =
    "Open this URL in your browser: https://example.test/device\n"
    "Enter code: WXYZ-1234\n";
const std::string kSuccess = "Login successful. Credentials saved.\n";

// Where the programs of one test keep their files: APPDATA and HOME in a
// temporary directory, no lab token, and a PATH that starts with `bin`.
struct Sandbox {
  testing::RunOptions Options(const std::string& path = "") const {
    testing::RunOptions o;
    o.env = {{"APPDATA", tmp.Join("appdata")},    {"HOME", tmp.Join("home")},
             {"USERPROFILE", tmp.Join("home")},   {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", std::nullopt}, {"LAB_API_URL", std::nullopt}};
#if !defined(_WIN32)
    o.env["PATH"] = path.empty() ? tmp.Join("bin") + ":/usr/bin:/bin" : path;
#else
    (void)path;
#endif
    o.timeout = std::chrono::seconds(30);
    return o;
  }
  std::string Creds() const {
    return tmp.ReadFile("appdata/tarnwick/credentials.json");
  }
  // Asked before Creds() where the file may be missing, and used alone where a failed login must
  // not have made one.
  bool HasCreds() const {
    return tmp.Exists("appdata/tarnwick/credentials.json");
  }
  TempDir tmp;
};

TEST(LoginCommandTest, SignsInAfterRealWaiting) {
  Sandbox box;
  AccountServer srv({kPending, kTokens});
  srv.server().Reply("POST", "/auth/device/start", 200, StartBody(600, 1));
  srv.server().Start();
  auto start = std::chrono::steady_clock::now();
  // The extra words after `login` are part of the test: they must not turn the command into an
  // error.
  auto r = RunTarnwick({"--api-url", srv.url(), "login", "extra", "words"}, box.Options());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "Code expires in 600 seconds\n" + kSuccess);
  EXPECT_EQ(r.err, "");
  // Only the lower bound is checked, because a busy machine may take any amount longer.
  EXPECT_GE(waited, std::chrono::seconds(1)) << "one pending answer means one pause of 1 s";
  EXPECT_EQ(srv.server().requests("/auth/device/token").size(), 2u);
  ASSERT_TRUE(box.HasCreds());
  std::string creds = box.Creds();
  // rfind with position 0 matches only at the start, so this is a prefix check. The expiry time
  // differs from run to run, so the text is compared up to that value here and from its closing Z
  // onwards below.
  EXPECT_EQ(creds.rfind("{\n  \"access_token\": \"acc-SECRET-1\",\n  \"refresh_token\": "
                        "\"ref-SECRET-1\",\n  \"expires_at\": \"",
                        0),
            0u)
      << creds;
  EXPECT_TRUE(creds.ends_with("Z\",\n  \"token_type\": \"Bearer\"\n}")) << creds;
  // The service that issued the sign-in is recorded beside it.
  EXPECT_EQ(box.tmp.ReadFile("appdata/tarnwick/credentials.issuer"), srv.url() + "\n");
#if !defined(_WIN32)  // Windows has no mode bits to look at
  struct stat st {};
  ASSERT_EQ(::stat(box.tmp.Join("appdata/tarnwick/credentials.json").c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  EXPECT_FALSE(box.tmp.Exists("record/args")) << "no browser without --open-browser";
}

TEST(LoginCommandTest, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after the global options
    // False only where the case brings its own --api-url among `args`.
    bool withURL;
    Answer start;
    // Never empty, even where no poll is expected. Those cases hold kTokens, so a client that
    // polled anyway would sign in and fail the checks on exit code, requests and credentials.
    std::vector<Answer> polls;
    std::string wantOut;
    std::string wantErr;
    // Counts requests to any path: 2 is the device start and one poll, 1 is the start alone, and 0
    // means the command gave up before using the network.
    int wantRequests;
  };
  // With a lifetime of 0 the prompt is still printed, but the login times out before its first
  // poll, hence one request in that case.
  const std::string expired = kPrompt + "Code expires in 0 seconds\n";
  const std::string prompt = kPrompt + "Code expires in 600 seconds\n";
  // The expected texts also fix how an error answer is shown: "code: message" when both are there,
  // the message alone without a code, and the raw body when it is not JSON, as with "internal
  // trouble".
  const Case cases[] = {
      {"refusal with a code",
       {"login"},
       true,
       {200, StartBody(600, 1)},
       {{400, R"({"error":{"code":"access_denied","message":"user said no"}})"}},
       prompt,
       "login failed: access_denied: user said no\n",
       2},
      {"refusal without a code",
       {"login"},
       true,
       {200, StartBody(600, 1)},
       {{403, R"({"error":{"message":"account locked"}})"}},
       prompt,
       "login failed: account locked\n",
       2},
      {"approval answered without any token",
       {"login"},
       true,
       {200, StartBody(600, 1)},
       {{200, "{}"}},
       prompt,
       "login failed: the service's answer carried no token\n",
       2},
      {"approval answered with an empty body",
       {"login"},
       true,
       {200, StartBody(600, 1)},
       {{200, ""}},
       prompt,
       "login failed: the service's answer carried no token\n",
       2},
      {"start refused",
       {"login"},
       true,
       {500, "internal trouble"},
       {kTokens},
       "",
       "login failed: internal trouble\n",
       1},
      {"code already expired",
       {"login"},
       true,
       {200, StartBody(0, 1)},
       {kTokens},
       expired,
       "login failed: device login timed out\n",
       1},
      {"bad boolean",
       {"login", "--open-browser=maybe"},
       true,
       {200, StartBody(600, 1)},
       {kTokens},
       "",
       "invalid boolean value \"maybe\" for -open-browser: parse error\nUsage of login:\n"
       "  -open-browser\n    \topen browser automatically\n"
       "invalid boolean value \"maybe\" for -open-browser: parse error\n",
       0},
      {"empty api url",
       {"--api-url=", "login"},
       false,
       {200, StartBody(600, 1)},
       {kTokens},
       "",
       "api url is required\n",
       0},
  };
  // Each case gets a new sandbox and server, so request counts and saved files do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    AccountServer srv(c.polls);
    srv.server().Reply("POST", "/auth/device/start", c.start.status, c.start.body);
    srv.server().Start();
    std::vector<std::string> args;
    if (c.withURL) {
      args = {"--api-url", srv.url()};
    }
    // The global option has to come before the command, so the case's own arguments are appended
    // after it.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTarnwick(args, box.Options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(static_cast<int>(srv.server().requests().size()), c.wantRequests);
    EXPECT_FALSE(box.HasCreds());
  }
}

TEST(LoginCommandTest, FailedSignInLeavesEarlierCredentials) {
  // One refusal and one approval without tokens: the second has status 200, so success of the
  // request alone must not lead to a write.
  const Answer cases[] = {
      {400, R"({"error":{"code":"expired_token","message":"gone"}})"},
      {200, "{}"},
  };
  for (const auto& poll : cases) {
    SCOPED_TRACE(poll.body);
    Sandbox box;
    const std::string earlier = "{\"access_token\": \"old\"}";
    box.tmp.WriteFile("appdata/tarnwick/credentials.json", earlier, 0600);
    AccountServer srv({poll});
    srv.server().Reply("POST", "/auth/device/start", 200, StartBody(600, 1));
    srv.server().Start();
    auto r = RunTarnwick({"--api-url", srv.url(), "login"}, box.Options());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("login failed: ")) << r.err;
    EXPECT_EQ(r.out.find(kSuccess), std::string::npos);
    // The whole content is compared, so emptying or rewriting the file on failure would show.
    EXPECT_EQ(box.Creds(), earlier);
  }
}

// No command ever shows a token: not on success, not in an error.
TEST(AccountCommandsTest, TokensNeverAppearInOutput) {
  // Output of every run is gathered in `seen` and searched once at the end. The runs go through
  // three states: a fresh sign-in, an expired token that the service renews, and a service that
  // refuses everything.
  Sandbox box;
  AccountServer srv({kTokens});
  TestServer& s = srv.server();
  s.Reply("POST", "/auth/device/start", 200, StartBody(600, 1));
  s.Reply("POST", "/auth/refresh", 200,
          R"({"access_token":"acc-SECRET-2","refresh_token":"ref-SECRET-2","expires_in":3600})");
  s.Reply("GET", "/me", 200, R"({"id":"u1","username":"ada","email":"ada@example.test"})");
  s.Reply(
      "POST", "/labs/start", 200,
      R"({"lab_session_id":"sess-1","lab_token":"lab-SECRET-3","expires_at":"2030-01-01T00:00:00Z",)"
      R"("lab":{"id":"l1","slug":"intro","title":"Intro"}})");
  s.Start();
  const std::string url = srv.url();
  // The order matters: login saves the credentials that the later commands use, and the second
  // `auth status` runs after `start` has saved a lab token.
  std::vector<std::vector<std::string>> runs = {
      {"--api-url", url, "login"},          {"--api-url", url, "auth", "status"},
      {"--api-url", url, "whoami"},         {"--api-url", url, "whoami", "--pretty"},
      {"--api-url", url, "start", "intro"}, {"--api-url", url, "auth", "status"},
  };
  std::string seen;
  for (const auto& args : runs) {
    auto r = RunTarnwick(args, box.Options());
    EXPECT_EQ(r.exit_code, 0) << Join(args, " ") << ": " << r.err;
    seen += r.out + r.err;
  }
  // An expired token is refreshed; then the service refuses everything.
  box.tmp.WriteFile("appdata/tarnwick/credentials.json",
                    "{\"access_token\": \"acc-SECRET-1\", \"refresh_token\": \"ref-SECRET-1\", "
                    "\"expires_at\": \"2001-01-01T00:00:00Z\"}",
                    0600);
  // The expiry in 2001 has passed, so whoami must refresh before it can ask for /me.
  auto refreshed = RunTarnwick({"--api-url", url, "whoami", "--json"}, box.Options());
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  seen += refreshed.out + refreshed.err;
  // Shows that the refresh really took place and was saved; otherwise the search for tokens would
  // not cover that path.
  EXPECT_NE(box.Creds().find("acc-SECRET-2"), std::string::npos);

  // The refusing service is another one: without the record of the service
  // that issued the sign-in (as an older version saved it), the tokens go to
  // it as to any.
  std::filesystem::remove(box.tmp.Join("appdata/tarnwick/credentials.issuer"));
  TestServer refusing;
  refusing.Reply("POST", "/auth/refresh", 401, R"({"error":{"code":"invalid_grant"}})");
  refusing.Reply("GET", "/me", 401, R"({"error":{"message":"bad token"}})");
  refusing.Reply("POST", "/labs/start", 401, "");
  refusing.Start();
  // Runs one command against the refusing service. It must fail, and its messages join `seen`,
  // since error texts are a likely place for a token to slip out.
  auto refuse = [&](const std::vector<std::string>& cmd) {
    std::vector<std::string> args = {"--api-url", refusing.url()};
    args.insert(args.end(), cmd.begin(), cmd.end());
    auto r = RunTarnwick(args, box.Options());
    EXPECT_NE(r.exit_code, 0) << Join(args, " ");
    seen += r.out + r.err;
  };
  refuse({"whoami"});  // the valid token is refused by /me
  refuse({"start", "intro"});
  // Expired credentials with new token values, so that the next commands need the refresh that
  // this service refuses.
  box.tmp.WriteFile("appdata/tarnwick/credentials.json",
                    "{\"access_token\": \"acc-SECRET-4\", \"refresh_token\": \"ref-SECRET-4\", "
                    "\"expires_at\": \"2001-01-01T00:00:00Z\"}",
                    0600);
  refuse({"whoami"});  // now the refresh is refused
  // Removing a file that is not there is no error, so this works whether or not the run before
  // left an issuer record.
  std::filesystem::remove(box.tmp.Join("appdata/tarnwick/credentials.issuer"));
  refuse({"start", "intro"});
  // One refresh for each of the two commands run with expired credentials. The two before them
  // held a token good for 3600 seconds and needed none.
  EXPECT_EQ(refusing.requests("/auth/refresh").size(), 2u);
  EXPECT_EQ(seen.find("SECRET"), std::string::npos) << "a token was shown:\n" << seen;
  // The lab token of the successful `start` is still in place: the refused ones did not overwrite
  // it.
  EXPECT_EQ(box.tmp.ReadFile("home/.tarnwick/lab/session.token"), "lab-SECRET-3\n");
}

#if !defined(_WIN32)
// A stand-in for the URL handler: records its arguments and pid, then
// becomes a sleeping process whose descriptors and session can be looked at.
std::string WriteStandIn(const TempDir& tmp, const std::string& rel) {
  // The script does not create this directory, so the caller must do so before the handler runs.
  // Each record is written under a temporary name and then renamed, so a reader never sees half of
  // it. `args` is renamed before `pid`, so once `pid` exists `args` is complete. It holds the
  // argument count and then one argument per line: "1\nu\n" for the single argument u. `exec`
  // keeps the pid, so the recorded number is that of the sleep, which ends by itself after 30
  // seconds if a test stops early.
  std::string rec = tmp.Join("record");
  return tmp.WriteFile(rel,
                       "#!/bin/sh\n"
                       "printf '%s\\n' \"$#\" \"$@\" > " +
                           rec +
                           "/args.tmp\n"
                           "mv " +
                           rec + "/args.tmp " + rec +
                           "/args\n"
                           "echo $$ > " +
                           rec +
                           "/pid.tmp\n"
                           "mv " +
                           rec + "/pid.tmp " + rec +
                           "/pid\n"
                           "exec sleep 30\n",
                       0755);
}

// Waits for the stand-in to have recorded itself and to be sleeping; returns
// its pid, or 0.
pid_t WaitForStandIn(const TempDir& tmp) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tmp.Exists("record/pid")) {
      pid_t pid = std::stoi(tmp.ReadFile("record/pid"));
      std::string comm = testing::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
      // The pid is recorded before the `exec`, so the file alone does not prove that the shell is
      // gone. The name in /proc changes to sleep once it is; the kernel adds the line end.
      if (comm == "sleep\n") {
        return pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Callers must stop on 0: kill(0, SIGKILL) would hit the test's own process group.
  return 0;
}

TEST(LoginCommandTest, OpenBrowserStartsTheHandlerOnTheCompleteAddress) {
  Sandbox box;
  WriteStandIn(box.tmp, "bin/xdg-open");
  // The record directory must exist before the login runs, or the script could not write its
  // files.
  std::filesystem::create_directories(box.tmp.Join("record"));
  // Shell characters in the address show that no shell is involved.
  const std::string complete = "https://example.test/device?code=WXYZ-1234&x=$(id);'q'";
  AccountServer srv({kTokens});
  srv.server().Reply("POST", "/auth/device/start", 200, StartBody(600, 1, complete));
  srv.server().Start();
  auto r = RunTarnwick({"--api-url", srv.url(), "login", "--open-browser"}, box.Options());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + "Code expires in 600 seconds\n" + kSuccess);
  // The login does not wait for the handler to finish, so the record may appear only after the
  // command has returned.
  pid_t pid = WaitForStandIn(box.tmp);
  ASSERT_NE(pid, 0) << "the URL handler did not start";
  // A count of 1 and the unchanged text show that the address arrived as one argument, with
  // neither `&` nor `$(id)` acted upon.
  EXPECT_EQ(box.tmp.ReadFile("record/args"), "1\n" + complete + "\n");
  ::kill(pid, SIGKILL);
}

TEST(LoginCommandTest, BrowserProblemsDoNotStopTheSignIn) {
  struct Case {
    std::string name;
    bool handlerOnPath;
    std::string complete;
  };
  const Case cases[] = {
      {"no URL handler on PATH", false, "https://example.test/device?code=WXYZ-1234"},
      {"address that is not a web address", true, "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::filesystem::create_directories(box.tmp.Join("record"));
    if (c.handlerOnPath) {
      WriteStandIn(box.tmp, "bin/xdg-open");
    }
    AccountServer srv({kTokens});
    srv.server().Reply("POST", "/auth/device/start", 200, StartBody(600, 1, c.complete));
    srv.server().Start();
    // PATH is the sandbox's `bin` and nothing else, so an xdg-open installed on the machine cannot
    // be found in the case without a handler.
    auto r = RunTarnwick({"--api-url", srv.url(), "login", "--open-browser"},
                         box.Options(box.tmp.Join("bin")));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kPrompt + "Code expires in 600 seconds\n" + kSuccess);
    // A browser that cannot be opened leaves no message here, and the prompt already gives the
    // user the address to open by hand.
    EXPECT_EQ(r.err, "");
    // openURL returns only after the handler was executed, so a handler
    // that had been started would have recorded itself by now or soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(box.tmp.Exists("record/args"));
  }
}

// The detached start that the URL handler relies on, seen from outside.
TEST(StartDetachedTest, RunsApartWithNothingOfOurs) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.Join("record"));
  std::string standIn = WriteStandIn(tmp, "bin/handler");
  // A descriptor that would leak into a plainly forked child.
  int leaky = ::open(standIn.c_str(), O_RDONLY);
  // It was opened without O_CLOEXEC, so it would survive fork and exec unless StartDetached deals
  // with it.
  ASSERT_GE(leaky, 0);
  // Were this passed through a shell, the `touch` would create the file `pwned`, which is looked
  // for below.
  const std::string arg = "https://a.test/p?x=1&y=$(touch " + tmp.Join("pwned") + ")'\"; echo";
  auto started = platform::StartDetached({standIn, arg});
  ::close(leaky);
  ASSERT_TRUE(started) << started.error().message();

  // Nothing of it is our child: no zombie is left to reap.
  int status = 0;
  // ECHILD means that this process has no children at all, neither running nor waiting to be
  // reaped; a running child would make waitpid return 0. Children left by an earlier test in the
  // same process would upset this check as well.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  pid_t pid = WaitForStandIn(tmp);
  ASSERT_NE(pid, 0);
  std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_EQ(tmp.ReadFile("record/args"), "1\n" + arg + "\n");
  EXPECT_FALSE(tmp.Exists("pwned"));
  // While `sleep` starts up, its loader and locale code open files for a
  // moment; a descriptor of ours would stay, so look until the list settles.
  const std::vector<std::string> want{"0 /dev/null", "1 /dev/null", "2 /dev/null"};
  std::vector<std::string> fds;
  // Up to 200 looks with 10 ms between them, about two seconds in all. The loop ends at the first
  // list that matches; a leaked descriptor never lets it match, so the comparison after the loop
  // fails and prints the last list.
  for (int attempt = 0; attempt < 200 && fds != want; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fds.clear();
    // A descriptor can close between being listed and being read; the error code lets such an
    // entry be skipped instead of throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      auto target = std::filesystem::read_symlink(e.path(), ec);
      if (!ec) {
        fds.push_back(e.path().filename().string() + " " + target.string());
      }
    }
    // Directory entries come in no fixed order, so they are sorted to compare with `want`.
    std::sort(fds.begin(), fds.end());
  }
  EXPECT_EQ(fds, want);
  // /proc/PID/stat: pid (comm) state ppid pgrp session ...
  std::string stat = testing::ReadWholeFile(proc + "/stat");
  // Splitting at blanks works because the name in parentheses is (sleep), without a blank. Index 3
  // is then the parent and index 5 the session.
  auto fields = Split(stat, ' ');
  ASSERT_GT(fields.size(), 6u);
  EXPECT_NE(std::stoi(std::string(fields[3])), ::getpid());
  EXPECT_NE(std::stoi(std::string(fields[5])), ::getsid(0)) << "not in a session of its own";
  ::kill(pid, SIGKILL);
}

TEST(StartDetachedTest, ReportsWhatCannotStart) {
  TempDir tmp;
  // Mode 0644 lacks the execute bit, so the file is found but cannot be executed.
  std::string notExec = tmp.WriteFile("bin/plain", "#!/bin/sh\n", 0644);
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  };
  // A name without a slash is searched for in PATH and gets the "not found" text, while a path is
  // tried directly and gives the system's own error. An empty list is refused too.
  const Case cases[] = {
      {{"tarnwick-no-such-handler", "x"},
       "exec: \"tarnwick-no-such-handler\": executable file not found in $PATH"},
      {{tmp.Join("missing"), "x"}, "start " + tmp.Join("missing") + ": No such file or directory"},
      {{notExec, "x"}, "start " + notExec + ": Permission denied"},
      {{}, "start: no program given"},
  };
  for (const auto& c : cases) {
    auto got = platform::StartDetached(c.argv);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    int status = 0;
    // A failed start must clean up after itself just as a successful one does, so waitpid has to
    // find no child here either.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child was left behind";
  }
}

#endif

}  // namespace
}  // namespace tarnwick
