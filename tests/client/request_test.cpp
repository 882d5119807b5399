// How answers become results: success bodies, decode failures and the
// APIError of an answer outside 200 to 299.

#include <gtest/gtest.h>

#include "base/format.h"
#include "client/client.h"
#include "client_test_util.h"

namespace tarnwick::client::testing {
namespace {

struct Answer {
  int status;
  std::string body;
  std::string content_type = "application/json";
};

// A server that answers every request under "/case/N/" with answers[N].
class AnswerServer {
 public:
  explicit AnswerServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      const Answer& a = answers_.at(std::stoul(req.matches[1]));
      res.status = a.status;
      if (!a.body.empty()) {
        res.set_content(a.body, a.content_type);
      }
    };
    server_.server().Get(R"(/case/(\d+)/.*)", handler);
    server_.server().Post(R"(/case/(\d+)/.*)", handler);
    StartQuick(server_);
  }

  Client ClientFor(std::size_t i) { return MustNew(server_.url() + "/case/" + std::to_string(i)); }

 private:
  std::vector<Answer> answers_;
  TestServer server_;
};

ErrorOr<void> Status(auto result) {
  if (!result) {
    return Fail(result.error());
  }
  return {};
}

TEST(RequestTest, SuccessBodiesThatDoNotDecode) {
  struct Case {
    std::string name;
    Answer answer;
    std::function<ErrorOr<void>(const Client&)> call;
    std::string error;  // exact text; empty: success expected
  };
  auto me = [](const Client& c) { return Status(c.GetMe(TestContext(), "t")); };
  auto lab = [](const Client& c) { return Status(c.StartLab(TestContext(), "t", {})); };
  auto final = [](const Client& c) { return Status(c.SubmitFinal(TestContext(), "s", "t")); };
  auto checkers = [](const Client& c) {
    return Status(c.GetSessionCheckers(TestContext(), "s", "windows", "t"));
  };
  const std::vector<Case> cases = {
      {"empty 200", {200, ""}, me, ""},
      {"content type is not looked at", {200, R"({"id":"u"})", "text/html"}, me, ""},
      {"whitespace-only body", {200, " \n\t"}, me, "decode response: "},
      {"not JSON", {200, "<html>"}, me, "decode response: "},
      {"two values", {200, "{} {}"}, me, "decode response: "},
      {"array for a record", {200, "[]"}, me, "decode response: "},
      {"number for text", {200, R"({"id":5})"}, me, "decode response: "},
      {"fraction in an integer", {200, R"({"progress_percent":50.0})"}, final, "decode response: "},
      {"exponent in an integer", {200, R"({"progress_percent":5e1})"}, final, "decode response: "},
      {"integer beyond 64 bits",
       {200, R"({"progress_percent":9223372036854775808})"},
       final,
       "decode response: "},
      {"whole integer", {200, R"({"progress_percent":50})"}, final, ""},
      {"empty time", {200, R"({"expires_at":""})"}, lab, "decode response: "},
      {"time without zone",
       {200, R"({"expires_at":"2024-05-01T10:00:00"})"},
       lab,
       "decode response: "},
      {"date only", {200, R"({"expires_at":"2024-05-01"})"}, lab, "decode response: "},
      {"null time", {200, R"({"expires_at":null,"lab":null})"}, lab, ""},
      {"lab not an object", {200, R"({"lab":"intro"})"}, lab, "decode response: "},
      {"tasks not a list", {200, R"({"tasks":"A"})"}, checkers, "decode response: "},
      {"tasks null", {200, R"({"tasks":null})"}, checkers, ""},
      // Numbers that no field reads, of any size or precision, and fractions
      // of a second of any length.
      {"huge numbers under unread keys",
       {200, R"({"id":"u","n":1e99999,"m":[)" + std::string(100000, '9') + R"(,-0.)" +
                 std::string(400, '1') + R"(e-999]})"},
       me,
       ""},
      {"huge number beside a checker",
       {200, R"({"tasks":[{"code":"A","weight":1E400,"timeout_seconds":5}]})"},
       checkers,
       ""},
      {"long fraction of a second",
       {200, R"({"expires_at":"2024-05-01T10:00:00.1234567890123+02:00"})"},
       lab,
       ""},
      {"huge number in an integer",
       {200, R"({"progress_percent":)" + std::string(100000, '5') + "}"},
       final,
       "decode response: json: cannot decode number " + std::string(512, '5') +
           "\xE2\x80\xA6 into field \"progress_percent\""},
      {"long text for a time",
       {200, R"({"expires_at":")" + std::string(100000, '2') + R"("})"},
       lab,
       "decode response: json: field \"expires_at\": parsing time \"" + std::string(512, '2') +
           "\xE2\x80\xA6\": "},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) {
    answers.push_back(c.answer);
  }
  AnswerServer server(answers);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto result = c.call(server.ClientFor(i));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const Error& err = result.error();
    EXPECT_TRUE(err.message().starts_with(c.error)) << err.message().substr(0, 1000);
    EXPECT_LT(err.message().size(), 1500u) << "a service text is cut";
    EXPECT_GT(err.message().size(), c.error.size()) << "the reader's message follows";
    ASSERT_NE(err.cause(), nullptr) << "the reader's error stays reachable";
    EXPECT_EQ("decode response: " + err.cause()->message(), err.message());
    EXPECT_EQ(FindAPIError(err), nullptr);
  }
}

TEST(RequestTest, ErrorAnswersBecomeAPIErrors) {
  struct Case {
    std::string name;
    Answer answer;
    std::string code;
    std::string message;
    std::string text;
  };
  const std::string html = "\n  <html><body>Bad gateway</body></html>\n\n";
  // A body shown in the error is cut to 512 bytes, never inside a character.
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string a511 = std::string(511, 'a');
  const std::string long_page = a511 + "\xC3\xA9" + std::string(5000, 'b');  // "é" at 511
  const std::string exact = std::string(512, 'x');
  const std::string long_message = std::string(2000, 'm');
  const std::vector<Case> cases = {
      {"code and message",
       {401, R"({"error":{"code":"invalid_token","message":"token expired"}})"},
       "invalid_token",
       "token expired",
       "api error (401): invalid_token"},
      {"code only",
       {428, R"( {"error":{"code":"authorization_pending"}} )"},
       "authorization_pending",
       R"({"error":{"code":"authorization_pending"}})",
       "api error (428): authorization_pending"},
      {"message only",
       {403, R"({"error":{"message":"not your lab"},"trace":"x"})"},
       "",
       "not your lab",
       "api error (403): not your lab"},
      {"error as a string",
       {500, R"({"error":"boom"})"},
       "",
       R"({"error":"boom"})",
       R"(api error (500): {"error":"boom"})"},
      {"code of the wrong type",
       {400, R"({"error":{"code":7}})"},
       "",
       R"({"error":{"code":7}})",
       R"(api error (400): {"error":{"code":7}})"},
      {"HTML page",
       {502, html, "text/html"},
       "",
       "<html><body>Bad gateway</body></html>",
       "api error (502): <html><body>Bad gateway</body></html>"},
      {"empty body", {500, ""}, "", "", "api error (500): "},
      {"envelope without error member", {404, "{}"}, "", "{}", "api error (404): {}"},
      {"not modified", {304, ""}, "", "", "api error (304): "},
      {"redirect without Location", {302, "moved"}, "", "moved", "api error (302): moved"},
      {"long page cut on a character boundary",
       {502, "  " + long_page + "\n", "text/html"},
       "",
       a511 + ellipsis,
       "api error (502): " + a511 + ellipsis},
      {"body of exactly the limit", {500, exact}, "", exact, "api error (500): " + exact},
      {"deeply nested brackets",
       {500, std::string(100000, '[')},
       "",
       std::string(512, '[') + ellipsis,
       "api error (500): " + std::string(512, '[') + ellipsis},
      // The service's message and code are cut like a body.
      {"long envelope message",
       {400, R"({"error":{"message":")" + long_message + R"("}})"},
       "",
       std::string(512, 'm') + ellipsis,
       "api error (400): " + std::string(512, 'm') + ellipsis},
      {"long envelope code",
       {400, R"({"error":{"code":")" + a511 + "\u00e9" + long_message + R"(","message":"x"}})"},
       a511 + ellipsis,
       "x",
       "api error (400): " + a511 + ellipsis},
      // A number that nothing reads does not spoil the envelope.
      {"huge number beside the envelope",
       {503, R"({"retry":1e999,"error":{"code":"busy","n":)" + std::string(5000, '9') +
                 R"(,"message":"later"}})"},
       "busy",
       "later",
       "api error (503): busy"},
  };
  std::vector<Answer> answers;
  for (const auto& c : cases) {
    answers.push_back(c.answer);
  }
  AnswerServer server(answers);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto me = server.ClientFor(i).GetMe(TestContext(), "t");
    ASSERT_FALSE(me.has_value());
    const Error& err = me.error();
    EXPECT_EQ(err.message(), c.text);
    EXPECT_EQ(err.cause(), nullptr) << "returned unchanged, not wrapped";
    const APIError* api = FindAPIError(err);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->StatusCode, c.answer.status);
    EXPECT_EQ(api->Code, c.code);
    EXPECT_EQ(api->Message, c.message);
    EXPECT_EQ(IsUnauthorized(err), c.answer.status == 401);
    EXPECT_EQ(ErrorCode(err), c.code);
  }
}

TEST(RequestTest, ClassifyingSeesThroughWrappedErrors) {
  APIError pending;
  pending.StatusCode = 401;
  pending.Code = "authorization_pending";
  Error api = pending.ToError();
  Error once = Errorf("poll: %w", {api});
  Error twice = Errorf("login failed: %w", {once});
  Error copied = Errorf("login failed: %v", {once});
  Error plain("connection refused");

  struct Case {
    std::string name;
    std::optional<Error> err;
    std::string code;
    bool unauthorized;
  };
  const std::vector<Case> cases = {
      {"the APIError itself", api, "authorization_pending", true},
      {"one %w layer", once, "authorization_pending", true},
      {"two %w layers", twice, "authorization_pending", true},
      {"text copied with %v", copied, "", false},
      {"no APIError", plain, "", false},
      {"no error", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorCode(c.err), c.code);
    EXPECT_EQ(IsUnauthorized(c.err), c.unauthorized);
  }
  EXPECT_EQ(twice.message(), "login failed: poll: api error (401): authorization_pending");
}

}  // namespace
}  // namespace tarnwick::client::testing
