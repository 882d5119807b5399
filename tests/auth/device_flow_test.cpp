/*
 * Runs the device sign-in flow against a local HTTP server with scripted answers, then checks the
 * requests sent, the text printed, the pauses taken and the credentials saved. A test scripts a
 * DeviceServer, passes its client, a RecordingPrinter and usually the fixture's fake clock to
 * LoginDeviceFlow, and afterwards reads what each of them recorded. Two kinds of time are in play:
 * code expiry and pauses follow the given clock, while the context deadline runs in real time. The
 * last two tests check error rendering and URL screening without a server.
 */
#include "auth/device_flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/lab_context.h"
#include "base/io.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarnwick::auth {
namespace {

using ::tarnwick::testing::ScopedEnv;

using testing::TempDir;
using testing::TestServer;

// Stands in for the terminal. It formats with the same Format that the tests use to build the
// wanted prompt, so comparisons are about which text was printed and in what order.
class RecordingPrinter final : public Printer {
 public:
  void Printf(std::string_view format, std::initializer_list<FormatArg> args) override {
    out_.Write(Format(format, args));
  }
  const std::string& str() const { return out_.str(); }

 private:
  StringWriter out_;
};

struct Answer {
  int status;
  std::string body;
};

// A device sign-in service: a fixed start answer, then the scripted poll
// answers in order (the last one repeats). It keeps the request bodies, and
// each connection serves one request, so that stopping the server never
// waits for an idle kept-alive connection.
class DeviceServer {
 public:
  // The script needs at least one answer, even where no poll is expected, because the token
  // handler calls front() on it and that is undefined for an empty deque. The handlers are
  // registered before Start, so the first request already finds them.
  DeviceServer(Answer start, std::vector<Answer> polls) : polls_(polls.begin(), polls.end()) {
    server_.server().set_keep_alive_max_count(1);
    server_.server().Post("/auth/device/start",
                          [this, start](const httplib::Request& req, httplib::Response& res) {
                            // Handlers run on the server's threads while the test reads from its
                            // own, so the recorded bodies and the script are touched only under
                            // this lock.
                            std::lock_guard<std::mutex> lock(mu_);
                            startBodies_.push_back(req.body);
                            res.status = start.status;
                            res.set_content(start.body, "application/json");
                          });
    server_.server().Post("/auth/device/token",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            std::lock_guard<std::mutex> lock(mu_);
                            pollBodies_.push_back(req.body);
                            Answer a = polls_.front();
                            // The last answer stays in the queue: a script of {kPending} answers
                            // pending for as long as the flow asks, while {kPending, kTokens}
                            // gives pending once and tokens from then on.
                            if (polls_.size() > 1) {
                              polls_.pop_front();
                            }
                            res.status = a.status;
                            res.set_content(a.body, "application/json");
                          });
    server_.Start();
  }
  client::Client Client() {
    auto c = client::Client::New(server_.url(), false);
    EXPECT_TRUE(c);
    return *c;
  }
  // Returns a copy made under the lock, so the caller can go through it while the server is still
  // running.
  std::vector<std::string> Polls() {
    std::lock_guard<std::mutex> lock(mu_);
    return pollBodies_;
  }
  std::vector<std::string> Starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return startBodies_;
  }
  const TestServer& server() const { return server_; }

 private:
  TestServer server_;
  std::mutex mu_;
  std::deque<Answer> polls_;
  std::vector<std::string> startBodies_, pollBodies_;
};

// The numbers go in unquoted and unchecked, which lets a case send zero or a negative interval.
// The device_code given here is the one the poll bodies must repeat.
std::string StartBody(std::int64_t expiresIn, std::int64_t interval) {
  return R"({"device_code":"dev-code","user_code":"ABCD-EFGH","verification_uri":"https://example.test/device",)"
         R"("verification_uri_complete":"https://example.test/device?code=ABCD-EFGH","expires_in":)" +
         std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}";
}

const Answer kPending{400, R"({"error":{"code":"authorization_pending","message":"waiting"}})"};
// Also keeps the flow polling, but lengthens the interval by one second each time: from 5, two of
// these give pauses of 6 and then 7.
const Answer kSlowDown{400, R"({"error":{"code":"slow_down","message":"easy"}})"};
// The body is empty, so only the status can tell the flow that the sign-in is still pending.
const Answer k428{428, ""};
// Carries no token_type, so a sign-in with this answer must save the default, "Bearer".
const Answer kTokens{200, R"({"access_token":"acc-1","refresh_token":"ref-1","expires_in":3600})"};

// Shows the plain verification_uri, not the complete one with the code in it. The %d takes the
// expires_in of the start answer.
const char* kPrompt =
    "Open this URL in your browser: https://example.test/device\n"
    "Enter code: ABCD-EFGH\n"
    "Code expires in %d seconds\n";

// Keeps every test away from the real user's settings by pointing the configuration variables into
// a temporary directory, and supplies the fake clock.
class DeviceFlowTest : public ::testing::Test {
 protected:
  DeviceFlowTest()
      : env_({{"APPDATA", tmp_.Join("appdata")},
              {"HOME", tmp_.Join("home")},
              {"USERPROFILE", tmp_.Join("home")},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"LAB_SESSION_TOKEN", std::nullopt}}) {}

  // A clock that only the pauses move forward, and the pauses it saw.
  FlowClock FakeClock() {
    // Both functions hold this and work on now_ and pauses_, so all clocks made in one test share
    // the same time, and none may outlive the fixture.
    FlowClock c;
    c.now = [this] { return now_; };
    c.pause = [this](std::chrono::milliseconds d) {
      // The cast drops fractions: a pause of 1500 ms is recorded as 1 and moves the clock by 1 s,
      // so exact schedules need whole seconds.
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d).count();
      pauses_.push_back(seconds);
      now_ = now_.AddSeconds(seconds);
    };
    return c;
  }

  // Must stay declared before env_, whose initializer calls tmp_.Join; members are built in
  // declaration order.
  TempDir tmp_;
  ScopedEnv env_;
  Time now_ = Time::FromUnix(1738314900);  // 2025-01-31T09:15:00Z
  std::vector<std::int64_t> pauses_;
};

TEST_F(DeviceFlowTest, PollingScheduleAndOutcome) {
  struct Case {
    std::string name;
    std::int64_t expiresIn, interval;
    std::vector<Answer> polls;
    // In seconds, one entry per pause. No pause follows the answer that ends the flow, so three
    // polls ending in tokens give two entries.
    std::vector<std::int64_t> wantPauses;
    int wantPolls;
    std::string wantError;  // empty: signed in
  };
  // In the case with expires_in 10 and interval 5, polls go out at 0 s and 5 s; at 10 s the code
  // has expired, so the second pause is followed by the time-out and not by a third poll. With
  // expires_in 0 the first check already fails.
  const Case cases[] = {
      {"interval 0 pauses 1 s", 600, 0, {kPending, kPending, kTokens}, {1, 1}, 3, ""},
      {"negative interval pauses 1 s", 600, -3, {kPending, kTokens}, {1}, 2, ""},
      {"slow_down grows the interval for good",
       600,
       5,
       {kSlowDown, kSlowDown, kPending, kPending, kTokens},
       {6, 7, 7, 7},
       5,
       ""},
      {"428 without a code keeps polling", 600, 2, {k428, kTokens}, {2}, 2, ""},
      {"authorization_pending with any status keeps polling",
       600,
       1,
       {{500, R"({"error":{"code":"authorization_pending"}})"}, kTokens},
       {1},
       2,
       ""},
      {"expires_in 0 never polls", 0, 5, {kTokens}, {}, 0, "device login timed out"},
      {"deadline checked before every poll",
       10,
       5,
       {kPending},
       {5, 5},
       2,
       "device login timed out"},
      {"other refusals end the flow",
       600,
       5,
       {kPending, {400, R"({"error":{"code":"access_denied","message":"user said no"}})"}},
       {5},
       2,
       "api error (400): access_denied"},
      {"expired code ends the flow",
       600,
       5,
       {{400, R"({"error":{"code":"expired_token","message":"too late"}})"}},
       {},
       1,
       "api error (400): expired_token"},
      {"server failure is not retried",
       600,
       5,
       {{503, "maintenance"}},
       {},
       1,
       "api error (503): maintenance"},
      {"success that does not decode",
       600,
       5,
       {{200, R"({"access_token":7})"}},
       {},
       1,
       "decode response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pauses_.clear();
    // A successful case leaves a credentials file behind; without this, a later failing case would
    // find it and break the check that nothing was saved.
    std::filesystem::remove_all(tmp_.Join("appdata"));
    DeviceServer srv({200, StartBody(c.expiresIn, c.interval)}, c.polls);
    RecordingPrinter out;
    // The ten seconds are real time, so the slow_down case can spend 27 fake seconds and still
    // succeed. A single pause is cut to the time the context has left, however, so the intervals
    // in the table must stay well below ten.
    auto got = LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(),
                               OpenBrowser::kNo, out, FakeClock());
    EXPECT_EQ(pauses_, c.wantPauses);
    auto polls = srv.Polls();
    // An assertion here leaves the whole test, so the cases after a failing one do not run.
    ASSERT_EQ(static_cast<int>(polls.size()), c.wantPolls);
    for (const auto& p : polls) {
      EXPECT_EQ(p, R"({"device_code":"dev-code"})");
    }
    // The prompt is expected in failing cases too, even with expires_in 0, because it is printed
    // before the first deadline check.
    std::string prompt = Format(kPrompt, {c.expiresIn});
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(out.str(), prompt + "Login successful. Credentials saved.\n");
      auto saved = LoadCredentials();
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->AccessToken, "acc-1");
      EXPECT_EQ(saved->RefreshToken, "ref-1");
      EXPECT_EQ(saved->TokenType, "Bearer");
      // Counted from the clock when the tokens arrived.
      EXPECT_EQ(saved->ExpiresAt, now_.AddSeconds(3600));
    } else {
      ASSERT_FALSE(got);
      // rfind from position 0 can match only at the start, so this is a prefix test. It is needed
      // where the decoder adds its own detail after "decode response: ".
      EXPECT_EQ(got.error().message().rfind(c.wantError, 0), 0u) << got.error().message();
      EXPECT_EQ(out.str(), prompt);
      EXPECT_FALSE(tmp_.Exists("appdata/tarnwick/credentials.json"));
    }
  }
}

TEST_F(DeviceFlowTest, StartRequestAndItsFailure) {
  // The token answer names its own type, which must be saved as given and not replaced by the
  // default.
  DeviceServer ok({200, StartBody(60, 1)}, {{200, R"({"access_token":"a","token_type":"mac"})"}});
  RecordingPrinter out;
  ASSERT_TRUE(LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), ok.Client(),
                              OpenBrowser::kNo, out, FakeClock()));
  // The comparison covers the whole list, so it also proves that the start request was sent
  // exactly once.
  EXPECT_EQ(ok.Starts(), std::vector<std::string>{R"({"client_id":"tarnwick"})"});
  auto starts = ok.server().requests("/auth/device/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(starts[0].HasHeader("Authorization"));
  EXPECT_EQ(LoadCredentials()->TokenType, "mac");

  DeviceServer refused({403, R"({"error":{"code":"invalid_client","message":"who?"}})"}, {kTokens});
  RecordingPrinter quiet;
  auto got = LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), refused.Client(),
                             OpenBrowser::kNo, quiet, FakeClock());
  ASSERT_FALSE(got);
  EXPECT_EQ(PrettyError(got.error()), "invalid_client: who?");
  // A refused start ends the flow before there is a code to show, so neither a prompt nor a poll
  // may follow.
  EXPECT_EQ(quiet.str(), "");
  EXPECT_TRUE(refused.Polls().empty());
}

TEST_F(DeviceFlowTest, ApprovedButCannotSave) {
  // A blank APPDATA must count as not set. The override lies on top of the fixture's environment
  // and ends first, at the end of this test.
  ScopedEnv noDirs({{"APPDATA", " "}, {"HOME", std::nullopt}});
  DeviceServer srv({200, StartBody(60, 1)}, {kTokens});
  RecordingPrinter out;
  auto got = LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(),
                             OpenBrowser::kNo, out, FakeClock());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "APPDATA is not set");
  // The sign-in was approved, but the success line must be absent because saving comes before it.
  EXPECT_EQ(out.str(), Format(kPrompt, {60}));
}

TEST_F(DeviceFlowTest, EndOfContextEndsTheFlowAtTheNextPoll) {
  DeviceServer srv({200, StartBody(600, 3)}, {kPending});
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(10));
  FlowClock clock = FakeClock();
  // A copy is needed: the new pause replaces clock.pause, and calling that member from inside
  // itself would never end.
  auto inner = clock.pause;
  clock.pause = [&](std::chrono::milliseconds d) {
    // The fake pause runs first, so it is recorded and moves the clock before the context is
    // cancelled. The flow then notices the cancelled context at its next poll, which fails without
    // reaching the server.
    inner(d);
    ctx.Cancel();
  };
  RecordingPrinter out;
  auto got = LoginDeviceFlow(ctx, srv.Client(), OpenBrowser::kNo, out, clock);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("context canceled"), std::string::npos)
      << got.error().message();
  EXPECT_EQ(pauses_, std::vector<std::int64_t>{3});
  EXPECT_EQ(srv.Polls().size(), 1u);
}

TEST_F(DeviceFlowTest, PauseEndsAtTheCommandDeadline) {
  // The service asks for an hour between polls; the command has a second
  // and a half left. The pause must end with the deadline, and the flow with
  // the error a request that meets the deadline gives.
  DeviceServer srv({200, StartBody(7200, 3600)}, {kPending});
  std::vector<std::chrono::milliseconds> asked;
  FlowClock clock;  // the real clock
  clock.pause = [&](std::chrono::milliseconds d) {
    asked.push_back(d);
    // Never sleep longer than a few seconds here, even when the flow asks to.
    std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(5000)));
  };
  RecordingPrinter out;
  auto started = std::chrono::steady_clock::now();
  auto got = LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::milliseconds(1500)), srv.Client(),
                             OpenBrowser::kNo, out, clock);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  // The text names the token request, so the flow must try a second poll and return that request's
  // error, although the server has seen only one.
  EXPECT_EQ(got.error().message(),
            "Post \"" + srv.server().url() + "/auth/device/token\": context deadline exceeded");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_LE(asked[0], std::chrono::milliseconds(1500));
  // Four seconds lies between the 1.5 s deadline and the 5 s cap on sleeping, so a pause that
  // ignores the deadline fails here as well.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(srv.Polls().size(), 1u);
  EXPECT_FALSE(tmp_.Exists("appdata/tarnwick/credentials.json"));
}

TEST_F(DeviceFlowTest, NoticesTellTheTimeLeftAndTheExpiry) {
  // The code lives 600 s, the command 10 s: the command's time is what is
  // left. The fake clock moves only with the pauses.
  DeviceServer srv({200, StartBody(600, 4)}, {kPending, kSlowDown, kTokens});
  std::vector<std::int64_t> told;
  FlowNotices notices;
  notices.waiting = [&](std::chrono::seconds left) { told.push_back(left.count()); };
  RecordingPrinter out;
  ASSERT_TRUE(LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(),
                              OpenBrowser::kNo, out, FakeClock(), notices));
  ASSERT_EQ(told.size(), 2u);  // before each pause, none after the tokens
  // The start request and the first poll use up some real time before the first notice, hence a
  // range of two seconds instead of exactly 10.
  EXPECT_LE(told[0], 10);
  EXPECT_GE(told[0], 8);

  // A code that outlives nothing: the time-out carries its detail.
  DeviceServer gone({200, StartBody(0, 1)}, {kPending});
  told.clear();
  auto got = LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), gone.Client(),
                             OpenBrowser::kNo, out, FakeClock(), notices);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "device login timed out");
  // Callers can recognise the time-out by its type and need not compare the message.
  EXPECT_NE(got.error().Find<DeviceLoginTimedOut>(), nullptr);
  EXPECT_TRUE(told.empty());
}

TEST_F(DeviceFlowTest, BrowserThatCannotOpenIsTold) {
  // An address that is not a web address never reaches the URL handler.
  DeviceServer srv({200, R"({"device_code":"d","user_code":"U","verification_uri":"x",)"
                         R"("verification_uri_complete":"file:///etc/passwd","expires_in":60})"},
                   {kTokens});
  std::vector<std::string> told;
  FlowNotices notices;
  notices.browser_not_opened = [&](std::string_view why) { told.emplace_back(why); };
  RecordingPrinter out;
  // The browser is asked for here, and only the refused address keeps one from opening on the
  // machine that runs the test. The sign-in must succeed all the same, since polling does not
  // depend on the browser.
  ASSERT_TRUE(LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(),
                              OpenBrowser::kYes, out, FakeClock(), notices));
  EXPECT_EQ(told, std::vector<std::string>{"the service's address for it is not a web address"});
  // Not asked to open it: nothing to tell.
  told.clear();
  DeviceServer quiet({200, StartBody(60, 1)}, {kTokens});
  ASSERT_TRUE(LoginDeviceFlow(Context::WithDeadlineIn(std::chrono::seconds(10)), quiet.Client(),
                              OpenBrowser::kNo, out, FakeClock(), notices));
  EXPECT_TRUE(told.empty());
}

TEST(PrettyErrorTest, RendersServiceErrorsAnywhereInTheChain) {
  client::APIError withCode;
  withCode.StatusCode = 400;
  withCode.Code = "access_denied";
  withCode.Message = "user said no";
  client::APIError noCode;
  noCode.StatusCode = 502;
  noCode.Message = "bad gateway";
  struct Case {
    Error err;
    std::string want;
    // What isPending must return for the same error.
    bool pending;
  };
  client::APIError pending428;
  pending428.StatusCode = 428;
  client::APIError pendingCode;
  pendingCode.StatusCode = 400;
  pendingCode.Code = "authorization_pending";
  // Wrapping with %w keeps the service error in the chain, so its code and message are found and
  // the prefix is dropped. With %v only text remains, and the full message comes back unchanged.
  // Either status 428 or the code authorization_pending is enough to be pending; with an empty
  // message the code is still followed by a colon and a space.
  const Case cases[] = {
      {withCode.ToError(), "access_denied: user said no", false},
      {noCode.ToError(), "bad gateway", false},
      {Errorf("poll: %w", {withCode.ToError()}), "access_denied: user said no", false},
      {Errorf("poll: %v", {withCode.ToError()}), "poll: api error (400): access_denied", false},
      {Error("device login timed out"), "device login timed out", false},
      {pending428.ToError(), "", true},
      {Errorf("outer: %w", {pendingCode.ToError()}), "authorization_pending: ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrettyError(c.err), c.want) << c.err.message();
    EXPECT_EQ(isPending(c.err), c.pending) << c.err.message();
  }
}

TEST(BrowsableURLTest, OnlyWebAddressesGoToTheURLHandler) {
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.test/device?code=ABCD-EFGH", true},
      {"HTTP://127.0.0.1:8080/device", true},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"\\\\host\\share\\x.exe", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a.test/x y", false},
      {"https://a.test/\nx", false},
      {"https://a.test/\" --x", false},
      {"https://a.test/\"x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsBrowsableURL(c.url), c.ok) << c.url;
  }
}

}  // namespace
}  // namespace tarnwick::auth
