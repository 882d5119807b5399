// Device sign-in, the verification page, token refresh and bearer checks of
// the local lab service, driven over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace tarnwick::service {
namespace {

using testing::Harness;
using testing::Reply;

// Folds an answer into one string for comparison: "tokens" for status 200, otherwise status and
// error code, as in "400 slow_down". Polling is not a plain read: it counts toward the poll
// interval, and a successful one uses up the grant.
std::string Poll(Harness& h, const std::string& device_code) {
  Reply r = h.Post("/auth/device/token", R"({"device_code":")" + device_code + R"("})");
  return r.status == 200 ? "tokens" : std::to_string(r.status) + " " + r.Code();
}

TEST(DeviceFlow, StartDescribesTheVerificationPage) {
  ServiceSettings s;
  s.device_code_ttl = 300;
  s.poll_interval = 2;
  Harness h(s);
  Reply r = h.Post("/auth/device/start", R"({"client_id":"tarnwick"})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string code = r.Text("user_code");
  // Eight consonants in two groups: no vowels, no look-alikes of digits.
  const std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
  // Four letters, the hyphen at index 4 and four more letters make nine characters.
  ASSERT_EQ(code.size(), 9u) << code;
  EXPECT_EQ(code[4], '-') << code;
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [&](char ch) {
    return ch == '-' || letters.find(ch) != std::string_view::npos;
  })) << code;
  EXPECT_EQ(r.Text("verification_uri"), h.url() + "/device");
  EXPECT_EQ(r.Text("verification_uri_complete"), h.url() + "/device?user_code=" + code);
  EXPECT_EQ(r.Text("expires_in"), "300");
  EXPECT_EQ(r.Text("interval"), "2");
  EXPECT_GE(r.Text("device_code").size(), 64u);
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
}

// Each case starts a sign-in, polls once, does something, moves the clock
// by `wait` seconds and polls again.
TEST(DeviceFlow, PollAnswersFollowTheSignIn) {
  enum class Step { kNothing, kApprove, kDeny };
  struct Case {
    const char* name;
    AutoDecision automatic;
    Step step;
    std::int64_t wait;
    std::string second_poll;
  };
  // With an interval of 5 and a lifetime of 600, a wait of 0 is too soon, 5 is just long enough,
  // and 601 is past the end. Expiry wins over an approval that was given in time.
  const Case cases[] = {
      {"still waiting", AutoDecision::kNone, Step::kNothing, 5, "400 authorization_pending"},
      {"polled too soon", AutoDecision::kNone, Step::kNothing, 0, "400 slow_down"},
      {"approved on the page", AutoDecision::kNone, Step::kApprove, 5, "tokens"},
      {"denied on the page", AutoDecision::kNone, Step::kDeny, 5, "400 access_denied"},
      {"code expired", AutoDecision::kNone, Step::kApprove, 601, "400 expired_token"},
      {"approved automatically", AutoDecision::kApprove, Step::kNothing, 5, "tokens"},
      {"denied automatically", AutoDecision::kDeny, Step::kNothing, 5, "400 access_denied"},
  };
  for (const auto& c : cases) {
    ServiceSettings s;
    s.auto_decision = c.automatic;
    s.poll_interval = 5;
    s.device_code_ttl = 600;
    // A harness for each case gives it a new clock and no sign-ins left from the case before.
    Harness h(s);
    Reply start = h.Post("/auth/device/start", R"({"client_id":"tarnwick"})");
    std::string device = start.Text("device_code");
    // An automatic decision does not show yet at the first poll, so all the cases begin alike.
    EXPECT_EQ(Poll(h, device), "400 authorization_pending") << c.name;
    if (c.step != Step::kNothing) {
      Reply page =
          h.Approve(start.Text("user_code"), c.step == Step::kApprove ? "approve" : "deny");
      EXPECT_EQ(page.status, 200) << c.name << page.body;
    }
    // Moved after the page has been used, so the expiring code is approved at second 0 and runs
    // out before it is exchanged.
    h.clock().Advance(c.wait);
    EXPECT_EQ(Poll(h, device), c.second_poll) << c.name;
  }
}

TEST(DeviceFlow, TokensAreIssuedOnceAndSlowDownKeepsTheGrant) {
  ServiceSettings s;
  s.poll_interval = 5;
  s.access_token_ttl = 90;
  Harness h(s);
  Reply start = h.Post("/auth/device/start", R"({"client_id":"tarnwick"})");
  std::string device = start.Text("device_code");
  EXPECT_EQ(Poll(h, device), "400 authorization_pending");
  // The clock has not moved since the poll before, so this one falls inside the interval.
  EXPECT_EQ(Poll(h, device), "400 slow_down");
  // One plain interval is enough after slow_down; the wait has not grown.
  h.clock().Advance(5);
  EXPECT_EQ(Poll(h, device), "400 authorization_pending");
  // The code is typed in lower case and without its hyphen.
  std::string typed = start.Text("user_code");
  // The hyphen has to go before the loop, which shifts each character by 32: BCDF-GHJK becomes
  // BCDFGHJK and then bcdfghjk, while a hyphen, 45, would turn into 77, an M.
  typed.erase(4, 1);
  for (char& ch : typed) {
    ch = static_cast<char>(ch - 'A' + 'a');
  }
  EXPECT_EQ(h.Approve(typed, "approve").status, 200);
  h.clock().Advance(5);
  Reply tokens = h.Post("/auth/device/token", R"({"device_code":")" + device + R"("})");
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(tokens.Text("token_type"), "Bearer");
  EXPECT_EQ(tokens.Text("expires_in"), "90");
  EXPECT_NE(tokens.Text("access_token"), tokens.Text("refresh_token"));
  EXPECT_EQ(tokens.Header("Cache-Control"), "no-store");
  // Waits out the interval, so that the refusal is about the spent grant and not about polling too
  // soon.
  h.clock().Advance(5);
  EXPECT_EQ(Poll(h, device), "400 invalid_grant");
}

TEST(DeviceFlow, MalformedRequestsAreRefusedWithAnEnvelope) {
  Harness h;
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::string want;  // status and code
  };
  // Text that does not parse is invalid_json. JSON that parses but is no object, or lacks a usable
  // member, is invalid_request, and null counts as lacking. A well-formed device code that is not
  // known is invalid_grant.
  const Case cases[] = {
      {"start without body", "/auth/device/start", "", "400 invalid_request"},
      {"start with bad JSON", "/auth/device/start", "{client_id:1}", "400 invalid_json"},
      {"start with a list", "/auth/device/start", "[]", "400 invalid_request"},
      {"start without client", "/auth/device/start", "{}", "400 invalid_request"},
      {"client id not text", "/auth/device/start", R"({"client_id":5})", "400 invalid_request"},
      {"poll without code", "/auth/device/token", "{}", "400 invalid_request"},
      {"poll with unknown code", "/auth/device/token", R"({"device_code":"nope"})",
       "400 invalid_grant"},
      {"refresh without token", "/auth/refresh", R"({"refresh_token":null})",
       "400 invalid_request"},
      {"unknown endpoint", "/auth/unknown", "{}", "404 not_found"},
  };
  for (const auto& c : cases) {
    Reply r = h.Post(c.path, c.body);
    EXPECT_EQ(std::to_string(r.status) + " " + r.Code(), c.want) << c.name << ": " << r.body;
    // The unknown endpoint answers in JSON as well, so a client can read each of these refusals
    // the same way.
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.name;
  }
}

TEST(DevicePage, EscapesWhatItShowsAndCannotBeFramed) {
  Harness h;
  // The query decodes to a script element followed by a double quote, a single quote and an
  // ampersand, the characters that matter in HTML text and attributes.
  Reply page = h.Get("/device?user_code=%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%27%26");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  // The text lands inside a quoted attribute, so the quotes must be escaped too; a bare double
  // quote would end the value early.
  EXPECT_NE(page.body.find("value=\"&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;\""),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
  EXPECT_NE(page.Header("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  // The page's address can carry the user code, and this keeps browsers from passing it on in the
  // Referer header.
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
}

TEST(DevicePage, RefusesFormsItDidNotHandOut) {
  ServiceSettings s;
  s.poll_interval = 1;
  Harness h(s);
  Reply start = h.Post("/auth/device/start", R"({"client_id":"tarnwick"})");
  std::string code = start.Text("user_code");
  std::string token = Harness::FormToken(h.Get("/device").body);
  auto form = [&](const std::string& form_token, const std::string& user_code,
                  const std::string& action) {
    // The values go in without URL encoding, so callers must pass text free of "&", "=", "%" and
    // "+".
    return h.Post("/device",
                  "form_token=" + form_token + "&user_code=" + user_code + "&action=" + action, "",
                  "application/x-www-form-urlencoded");
  };
  // Another site can post the form, but not with a token from our page.
  EXPECT_EQ(form("", code, "approve").status, 403);
  EXPECT_EQ(form("twf_made_up", code, "approve").status, 403);
  // The token is used up even though the action is refused, which is why the correct form on the
  // next line gets 403.
  EXPECT_EQ(form(token, code, "maybe").status, 400);
  EXPECT_EQ(form(token, code, "approve").status, 403);  // each token works once
  // None of the refused forms has decided the sign-in. This is the first poll for the code, so it
  // cannot be too soon.
  EXPECT_EQ(Poll(h, start.Text("device_code")), "400 authorization_pending");

  // Approve fetches a new form token for each call, so the 404 is about the user code. The code
  // has the right shape but belongs to no sign-in.
  EXPECT_EQ(h.Approve("BBBB-BBBB", "approve").status, 404);
  EXPECT_EQ(h.Approve(code, "deny").status, 200);
  // A decision is final: approving after a denial is a conflict and leaves the denial in place, as
  // the last poll shows.
  EXPECT_EQ(h.Approve(code, "approve").status, 409);
  h.clock().Advance(1);
  EXPECT_EQ(Poll(h, start.Text("device_code")), "400 access_denied");
}

TEST(Refresh, RotatesTokensAndRefusesAnOldRefreshToken) {
  Harness h;
  Reply first = h.SignIn();
  std::string r1 = first.Text("refresh_token");
  Reply second = h.Post("/auth/refresh", R"({"refresh_token":")" + r1 + R"("})");
  ASSERT_EQ(second.status, 200) << second.body;
  std::string r2 = second.Text("refresh_token");
  EXPECT_NE(r2, r1);
  EXPECT_NE(second.Text("access_token"), first.Text("access_token"));
  EXPECT_EQ(h.Get("/me", second.Text("access_token")).status, 200);

  // Reusing the old token is refused but does not end the session: r2 still works at the end of
  // this test.
  Reply reused = h.Post("/auth/refresh", R"({"refresh_token":")" + r1 + R"("})");
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.Code(), "invalid_grant");
  // Tokens are compared exactly.
  std::string upper = r2;
  // Changes just the first character, so a comparison that ignored case would be caught.
  upper[0] = 'T';
  EXPECT_EQ(h.Post("/auth/refresh", R"({"refresh_token":")" + upper + R"("})").status, 401);
  // In the raw string \n stays two characters, which JSON reads as a line feed at the end of the
  // token. The service must not trim it away.
  EXPECT_EQ(h.Post("/auth/refresh", R"({"refresh_token":")" + r2 + R"(\n"})").status, 401);
  EXPECT_EQ(h.Post("/auth/refresh", R"({"refresh_token":")" + r2 + R"("})").status, 200);
}

TEST(Me, AnswersTheUserWhileTheAccessTokenLives) {
  ServiceSettings s;
  s.access_token_ttl = 60;
  s.username = "ada";
  s.email = "ada@example.com";
  Harness h(s);
  std::string access = h.SignIn().Text("access_token");
  Reply me = h.Get("/me", access);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.Text("username"), "ada");
  EXPECT_EQ(me.Text("email"), "ada@example.com");
  EXPECT_EQ(me.Text("id").size(), 36u);
  // The lifetime excludes its end: with 60 seconds the token works at 59 and is refused at exactly
  // 60.
  h.clock().Advance(59);
  EXPECT_EQ(h.Get("/me", access).status, 200);
  h.clock().Advance(1);
  Reply expired = h.Get("/me", access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.Code(), "invalid_token");
  EXPECT_EQ(expired.Header("WWW-Authenticate"),
            "Bearer realm=\"tarnwick-lab-service\", error=\"invalid_token\"");
}

TEST(Me, RefusesMissingAndWrongCredentials) {
  Harness h;
  std::string access = h.SignIn().Text("access_token");
  // A token the service really issued, but for a lab, to show that a valid token of the wrong kind
  // does not open /me.
  Reply lab = h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access);
  std::string lab_token = lab.Text("lab_token");
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string want;
  };
  // "unauthorized" means that no bearer token was offered, "invalid_token" that one was but did
  // not match. After "Bearer" one space is the separator, so a second one belongs to the token.
  // The last case expects "200 " with a trailing space because a success has no error code.
  const Case cases[] = {
      {"no header", {}, "401 unauthorized"},
      {"basic scheme", {{"Authorization", "Basic dXNlcjpwdw=="}}, "401 unauthorized"},
      {"scheme only", {{"Authorization", "Bearer"}}, "401 unauthorized"},
      {"unknown token", {{"Authorization", "Bearer twa_nope"}}, "401 invalid_token"},
      {"lab token", {{"Authorization", "Bearer " + lab_token}}, "401 invalid_token"},
      {"token with a space", {{"Authorization", "Bearer  " + access}}, "401 invalid_token"},
      {"scheme in lower case", {{"Authorization", "bearer " + access}}, "200 "},
  };
  for (const auto& c : cases) {
    // Get would build the Authorization header itself; these cases need it malformed or absent.
    Reply r = h.GetWithHeaders("/me", c.headers);
    EXPECT_EQ(std::to_string(r.status) + " " + r.Code(), c.want) << c.name << ": " << r.body;
  }
}

}  // namespace
}  // namespace tarnwick::service
