// What each service operation puts on the wire, and what it makes of the
// answers, against a real loopback server.

#include <gtest/gtest.h>

#include <functional>

#include "client/client.h"
#include "client_test_util.h"

namespace tarnwick::client::testing {
namespace {

struct WireCase {
  std::string name;
  std::function<ErrorOr<void>(const Client&, const Context&)> call;
  std::string method;
  std::string target;         // path and query as sent
  std::string body;           // exact bytes; empty means no body at all
  std::string authorization;  // the whole header value; empty means none
};

ErrorOr<void> Ignore(auto result) {
  if (!result) {
    return Fail(result.error());
  }
  return {};
}

TEST(OperationsTest, SendExactRequests) {
  StartLabRequest slug_local;
  slug_local.LabSlug = "intro-linux";
  slug_local.Mode = "local";
  slug_local.ResumeIfActive = true;
  StartLabRequest by_id_new;
  by_id_new.LabID = "5b1e-uuid";
  const std::vector<WireCase> cases = {
      {"StartDevice", [](auto& c, auto& ctx) { return Ignore(c.StartDevice(ctx, "tarnwick")); },
       "POST", "/auth/device/start", R"({"client_id":"tarnwick"})", ""},
      {"PollDeviceToken",
       [](auto& c, auto& ctx) { return Ignore(c.PollDeviceToken(ctx, "dev<&>code")); }, "POST",
       "/auth/device/token", R"({"device_code":"dev\u003c\u0026\u003ecode"})", ""},
      {"RefreshByBody", [](auto& c, auto& ctx) { return Ignore(c.RefreshByBody(ctx, " r1 ")); },
       "POST", "/auth/refresh", R"({"refresh_token":" r1 "})", ""},
      {"StartLab by slug",
       [&](auto& c, auto& ctx) { return Ignore(c.StartLab(ctx, "user-tok", slug_local)); }, "POST",
       "/labs/start", R"({"lab_slug":"intro-linux","mode":"local","resume_if_active":true})",
       "Bearer user-tok"},
      {"StartLab by id without resuming",
       [&](auto& c, auto& ctx) { return Ignore(c.StartLab(ctx, "user-tok", by_id_new)); }, "POST",
       "/labs/start", R"({"lab_id":"5b1e-uuid","resume_if_active":false})", "Bearer user-tok"},
      {"GetMe", [](auto& c, auto& ctx) { return Ignore(c.GetMe(ctx, " spaced  token")); }, "GET",
       "/me", "", "Bearer  spaced  token"},
      {"GetSessionCheckers",
       [](auto& c, auto& ctx) {
         return Ignore(c.GetSessionCheckers(ctx, "sess 1/2", "windows server", "lab-tok"));
       },
       "GET", "/labs/sess%201%2F2/checker?os=windows+server", "", "Bearer lab-tok"},
      {"SubmitCheck sorts the codes",
       [](auto& c, auto& ctx) {
         return Ignore(c.SubmitCheck(ctx, "s-1", "lab-tok", {{"B", false}, {"A", true}}));
       },
       "POST", "/labs/s-1/check", R"({"results":{"A":true,"B":false}})", "Bearer lab-tok"},
      {"SubmitCheck with no results",
       [](auto& c, auto& ctx) { return Ignore(c.SubmitCheck(ctx, "s-1", "lab-tok", {})); }, "POST",
       "/labs/s-1/check", R"({"results":{}})", "Bearer lab-tok"},
      {"SubmitFinal", [](auto& c, auto& ctx) { return Ignore(c.SubmitFinal(ctx, "s-1", "lt")); },
       "POST", "/labs/s-1/submit", "{}", "Bearer lt"},
      {"SubmitFinal with an empty session id",
       [](auto& c, auto& ctx) { return Ignore(c.SubmitFinal(ctx, "", "lt")); }, "POST",
       "/labs//submit", "{}", "Bearer lt"},
  };

  TestServer server;
  Capture capture;
  server.server().Get(".*", capture.Reply(200, "{}"));
  server.server().Post(".*", capture.Reply(200, "{}"));
  StartQuick(server);
  // The base URL carries a path and trailing slashes: the path stays, the
  // slashes go.
  Client client = MustNew("  " + server.url() + "/api//  ");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = capture.requests().size();
    auto result = c.call(client, TestContext());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    auto reqs = capture.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const RecordedRequest& r = reqs.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/api" + c.target);
    EXPECT_EQ(r.body, c.body);
    std::set<std::string> expected;
    if (!c.body.empty()) {
      expected.insert("content-type");
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(r.Header("Content-Length"), "") << "a request without payload has no body";
    }
    if (!c.authorization.empty()) {
      expected.insert("authorization");
      EXPECT_EQ(r.Header("Authorization"), c.authorization);
    }
    EXPECT_EQ(OurHeaders(r), expected);
  }
}

TEST(OperationsTest, DecodeAnswersIntoRecords) {
  TestServer server;
  server.Reply("POST", "/auth/device/start", 200,
               R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":"https://v",
                   "verification_uri_complete":"https://v?c=1","expires_in":600,"interval":5,
                   "extra_rfc8628_member":true})");
  server.Reply(
      "POST", "/auth/device/token", 200,
      R"({"ACCESS_TOKEN":"at","refresh_token":null,"Token_Type":"bearer","expires_in":3600})");
  server.Reply("POST", "/labs/start", 200,
               R"({"lab_session_id":"s-9","lab_token":"lt","expires_at":"2024-05-01T10:00:00+02:00",
                   "lab":{"id":"L1","slug":"intro","title":"Intro"}})");
  server.Reply("GET", "/labs/s-9/checker", 200,
               R"({"lab_session_id":"s-9","tasks":[{"task_id":"t1","code":"A","script":"exit 0",
                   "timeout_seconds":30},null,{"code":"B"}]})");
  server.Reply("POST", "/labs/s-9/check", 200,
               R"({"lab_session_id":"s-9","progress_percent":50,"status":"active"})");
  server.Reply("POST", "/labs/s-9/submit", 204, "");
  StartQuick(server);
  Client client = MustNew(server.url());
  Context ctx = TestContext();

  auto dev = client.StartDevice(ctx, "tarnwick");
  ASSERT_TRUE(dev.has_value()) << dev.error().message();
  EXPECT_EQ(dev->DeviceCode, "dc");
  EXPECT_EQ(dev->UserCode, "ABCD-EFGH");
  EXPECT_EQ(dev->VerificationURI, "https://v");
  EXPECT_EQ(dev->VerificationURIComplete, "https://v?c=1");
  EXPECT_EQ(dev->ExpiresIn, 600);
  EXPECT_EQ(dev->Interval, 5);

  auto tok = client.PollDeviceToken(ctx, "dc");
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->AccessToken, "at");
  EXPECT_EQ(tok->RefreshToken, "");
  EXPECT_EQ(tok->TokenType, "bearer");
  EXPECT_EQ(tok->ExpiresIn, 3600);

  auto lab = client.StartLab(ctx, "u", {});
  ASSERT_TRUE(lab.has_value()) << lab.error().message();
  EXPECT_EQ(lab->LabSessionID, "s-9");
  EXPECT_EQ(lab->LabToken, "lt");
  EXPECT_EQ(FormatRFC3339(lab->ExpiresAt), "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(lab->Lab.ID, "L1");
  EXPECT_EQ(lab->Lab.Slug, "intro");
  EXPECT_EQ(lab->Lab.Title, "Intro");

  auto checkers = client.GetSessionCheckers(ctx, "s-9", "windows", "lt");
  ASSERT_TRUE(checkers.has_value()) << checkers.error().message();
  ASSERT_EQ(checkers->Tasks.size(), 3u);
  EXPECT_EQ(checkers->Tasks[0].Code, "A");
  EXPECT_EQ(checkers->Tasks[0].Script, "exit 0");
  EXPECT_EQ(checkers->Tasks[0].TimeoutSeconds, 30);
  EXPECT_EQ(checkers->Tasks[1].Code, "");
  EXPECT_EQ(checkers->Tasks[2].Code, "B");

  auto progress = client.SubmitCheck(ctx, "s-9", "lt", {{"A", true}});
  ASSERT_TRUE(progress.has_value()) << progress.error().message();
  EXPECT_EQ(progress->ProgressPercent, 50);
  EXPECT_EQ(progress->Status, "active");

  auto final_progress = client.SubmitFinal(ctx, "s-9", "lt");
  ASSERT_TRUE(final_progress.has_value()) << final_progress.error().message();
  EXPECT_EQ(final_progress->LabSessionID, "") << "an empty 2xx body leaves the record zero";
  EXPECT_EQ(final_progress->ProgressPercent, 0);
}

}  // namespace
}  // namespace tarnwick::client::testing
