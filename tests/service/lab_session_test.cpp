// Lab sessions of the local lab service: start and resume, task checkers per
// operating system, results and progress, the request log.
#include <gtest/gtest.h>

#include "harness.h"
#include "service/state.h"

namespace tarnwick::service {
namespace {

using testing::Harness;
using testing::Reply;

// A successful reply has no code, so it gives "200 " with the space at the end. The tables below
// rely on that space.
std::string StatusAndCode(const Reply& r) {
  return std::to_string(r.status) + " " + r.Code();
}

TEST(Progress, IsTheShareOfPassedTasksRoundedDown) {
  struct Case {
    std::size_t passed, total;
    std::int64_t want;
  };
  // Rounding down keeps 100 for labs with every task passed: 199 of 200 is 99.5 percent and gives
  // 99. A lab with no tasks gives 0 instead of dividing by zero.
  const Case cases[] = {{0, 3, 0},  {1, 3, 33}, {2, 3, 66},     {3, 3, 100},
                        {1, 2, 50}, {0, 0, 0},  {199, 200, 99}, {7, 7, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.passed, c.total), c.want) << c.passed << "/" << c.total;
  }
}

TEST(StartLab, FindsTheLabByIdOrSlug) {
  ServiceSettings s;
  // Set before the harness is built, which takes the settings in its constructor. The expiry time
  // checked below depends on it.
  s.session_ttl = 3600;
  Harness h(s);
  std::string access = h.SignIn().Text("access_token");
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // status and code
  };
  // Ids and slugs are matched with their case. If both are given they must name the same lab, or
  // the request is refused as invalid and not as an unknown lab. An empty body gets
  // invalid_request, while text that is not JSON gets invalid_json.
  const Case cases[] = {
      {"slug", R"({"lab_slug":"first-lab","mode":"local","resume_if_active":false})", "200 "},
      {"id", R"({"lab_id":"lab-1","resume_if_active":false})", "200 "},
      {"both agree", R"({"lab_id":"lab-1","lab_slug":"first-lab"})", "200 "},
      {"remote mode", R"({"lab_slug":"first-lab","mode":"remote"})", "200 "},
      {"both disagree", R"({"lab_id":"lab-2","lab_slug":"first-lab"})", "400 invalid_request"},
      {"unknown slug", R"({"lab_slug":"nope","resume_if_active":true})", "404 lab_not_found"},
      {"unknown id", R"({"lab_id":"nope"})", "404 lab_not_found"},
      {"slug in other case", R"({"lab_slug":"First-Lab"})", "404 lab_not_found"},
      {"neither", R"({"mode":"local","resume_if_active":true})", "400 invalid_request"},
      {"unknown mode", R"({"lab_slug":"first-lab","mode":"cloud"})", "400 invalid_mode"},
      {"resume as text", R"({"lab_slug":"first-lab","resume_if_active":"yes"})",
       "400 invalid_request"},
      {"not JSON", "lab_slug=first-lab", "400 invalid_json"},
      {"empty body", "", "400 invalid_request"},
  };
  for (const auto& c : cases) {
    Reply r = h.Post("/labs/start", c.body, access);
    EXPECT_EQ(StatusAndCode(r), c.want) << c.name << ": " << r.body;
  }
  // Only the slug is sent, so this also shows that mode and resume_if_active may be left out.
  Reply r = h.Post("/labs/start", R"({"lab_slug":"first-lab"})", access);
  auto v = r.JSON();
  client::StartLabResponse got;
  // Decoding into the client's own type shows that the client can read the reply. The checks below
  // need it to have worked.
  ASSERT_TRUE(client::Decode(v, got)) << r.body;
  EXPECT_EQ(got.Lab.ID, "lab-1");
  EXPECT_EQ(got.Lab.Slug, "first-lab");
  EXPECT_EQ(got.Lab.Title, "First lab");
  // The time comes from the harness clock, so it can be compared exactly. One hour on from
  // 2026-01-01T00:00:00Z is the text expected in the next check.
  EXPECT_EQ(got.ExpiresAt, h.clock().Now().AddSeconds(3600));
  EXPECT_EQ(r.Text("expires_at"), "2026-01-01T01:00:00Z");
  // An id is a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(got.LabSessionID.size(), 36u);
  EXPECT_FALSE(got.LabToken.empty());
  // Nobody learns about labs without signing in.
  EXPECT_EQ(StatusAndCode(h.Post("/labs/start", R"({"lab_slug":"nope"})")), "401 unauthorized");
}

TEST(StartLab, ResumesTheLatestLiveSessionOnlyWhenAsked) {
  ServiceSettings s;
  // Matches the Advance(100) below, which moves the clock exactly to the expiry.
  s.session_ttl = 100;
  Harness h(s);
  std::string access = h.SignIn().Text("access_token");
  auto start = [&](bool resume, const std::string& slug = "first-lab") {
    return h.Post(
        "/labs/start",
        R"({"lab_slug":")" + slug + R"(","resume_if_active":)" + (resume ? "true" : "false") + "}",
        access);
  };
  // Asking to resume when there is no session yet is no error; a new one is started.
  Reply first = start(true);
  Reply resumed = start(true);
  EXPECT_EQ(resumed.Text("lab_session_id"), first.Text("lab_session_id"));
  EXPECT_EQ(resumed.Text("lab_token"), first.Text("lab_token"));
  // Starts a second session while the first is still live, so the next resume has two to choose
  // from and must take the newer.
  Reply fresh = start(false);
  EXPECT_NE(fresh.Text("lab_session_id"), first.Text("lab_session_id"));
  EXPECT_NE(fresh.Text("lab_token"), first.Text("lab_token"));
  EXPECT_EQ(start(true).Text("lab_session_id"), fresh.Text("lab_session_id"));
  // Sessions are kept apart by lab: a live one for first-lab is not resumed for linux-only.
  EXPECT_NE(start(true, "linux-only").Text("lab_session_id"), fresh.Text("lab_session_id"));
  // A session that was submitted can still be resumed; an expired one not.
  EXPECT_EQ(
      h.Post("/labs/" + fresh.Text("lab_session_id") + "/submit", "{}", fresh.Text("lab_token"))
          .status,
      200);
  EXPECT_EQ(start(true).Text("lab_session_id"), fresh.Text("lab_session_id"));
  // At exactly 100 seconds the session already counts as expired, so the limit itself is outside
  // its lifetime.
  h.clock().Advance(100);
  Reply after = start(true);
  // Without this check a refused request would pass the comparison below, as its reply carries no
  // matching session id.
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_NE(after.Text("lab_session_id"), fresh.Text("lab_session_id"));
}

// Gives each test a signed-in user and a started session of first-lab, which has the three tasks
// A, B and C. GoogleTest builds a new fixture for every test, so progress, clock and log start
// afresh each time.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access_ = h_.SignIn().Text("access_token");
    Reply r =
        h_.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access_);
    id_ = r.Text("lab_session_id");
    token_ = r.Text("lab_token");
  }
  // `results` is the text of a JSON value and is not checked here, so a test can send any shape.
  Reply Check(const std::string& results) {
    return h_.Post("/labs/" + id_ + "/check", R"({"results":)" + results + "}", token_);
  }
  // Gives "33 in_progress" for a reply with progress and "400 unknown_task" for a refusal, so one
  // comparison covers both and a failure shows what came back.
  static std::string Progress(const Reply& r) {
    if (r.status != 200) {
      return StatusAndCode(r);
    }
    return r.Text("progress_percent") + " " + r.Text("status");
  }

  Harness h_;
  // access_ is the user's token and starts labs; token_ belongs to the session id_ and is the one
  // its checker, check and submit requests need.
  std::string access_, id_, token_;
};

TEST_F(SessionTest, CheckersCarryTheScriptForTheSystem) {
  Reply linux = h_.Get("/labs/" + id_ + "/checker?os=linux", token_);
  ASSERT_EQ(linux.status, 200) << linux.body;
  client::TaskCheckerResponse got;
  ASSERT_TRUE(client::Decode(linux.JSON(), got));
  EXPECT_EQ(got.LabSessionID, id_);
  ASSERT_EQ(got.Tasks.size(), 3u);
  EXPECT_EQ(got.Tasks[0].Code, "A");
  // A task id is made of the lab's id, a slash and the task's code.
  EXPECT_EQ(got.Tasks[0].TaskID, "lab-1/A");
  EXPECT_EQ(got.Tasks[0].Script, "echo a");
  EXPECT_EQ(got.Tasks[2].TimeoutSeconds, 7);

  struct Case {
    const char* name;
    std::string query;
    std::string want;  // first script, or status and code
  };
  const Case cases[] = {
      {"windows", "?os=windows", "Write-Output a"},
      {"darwin runs the linux script", "?os=darwin", "echo a"},
      {"no system", "", "400 invalid_request"},
      {"unknown system", "?os=plan9", "400 unsupported_os"},
      {"system in capitals", "?os=Linux", "400 unsupported_os"},
  };
  for (const auto& c : cases) {
    Reply r = h_.Get("/labs/" + id_ + "/checker" + c.query, token_);
    // A refusal has no tasks to decode, so it is compared here by status and code. For other cases
    // `want` holds the script of the first task.
    if (r.status != 200) {
      EXPECT_EQ(StatusAndCode(r), c.want) << c.name;
      continue;
    }
    client::TaskCheckerResponse t;
    ASSERT_TRUE(client::Decode(r.JSON(), t)) << c.name;
    ASSERT_FALSE(t.Tasks.empty()) << c.name;
    EXPECT_EQ(t.Tasks[0].Script, c.want) << c.name;
  }
}

// Starting the lab succeeds, as no system is named then. The refusal comes with the checker
// request and has the same code as an unknown system.
TEST_F(SessionTest, ALabWithoutScriptsForTheSystemSaysSo) {
  Reply other = h_.Post("/labs/start", R"({"lab_slug":"linux-only"})", access_);
  Reply r = h_.Get("/labs/" + other.Text("lab_session_id") + "/checker?os=windows",
                   other.Text("lab_token"));
  EXPECT_EQ(StatusAndCode(r), "400 unsupported_os");
}

TEST_F(SessionTest, SessionRequestsNeedTheSessionsOwnLabToken) {
  Reply other = h_.Post("/labs/start", R"({"lab_slug":"linux-only"})", access_);
  struct Case {
    const char* name;
    std::string session;
    std::string token;
    std::string want;
  };
  // The cases show the order of the checks: first the token must be known, then the session must
  // exist, then the two must belong together. A good token with an unknown session therefore gets
  // 404 and not 403.
  const Case cases[] = {
      {"no token", id_, "", "401 unauthorized"},
      {"unknown token", id_, "twl_nope", "401 invalid_token"},
      {"user access token", id_, access_, "401 invalid_token"},
      {"unknown session", "00000000-0000-4000-8000-000000000000", token_, "404 session_not_found"},
      {"another session's token", id_, other.Text("lab_token"), "403 forbidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusAndCode(h_.Get("/labs/" + c.session + "/checker?os=linux", c.token)), c.want)
        << c.name << " (checker)";
    // The body is well formed, so a refusal can only come from the token or the session.
    EXPECT_EQ(StatusAndCode(h_.Post("/labs/" + c.session + "/check", R"({"results":{}})", c.token)),
              c.want)
        << c.name << " (check)";
    EXPECT_EQ(StatusAndCode(h_.Post("/labs/" + c.session + "/submit", "{}", c.token)), c.want)
        << c.name << " (submit)";
  }
  // Four hours is past the session's lifetime. The lab token ends with it and is then answered
  // like one that was never issued.
  h_.clock().Advance(4 * 3600);
  EXPECT_EQ(StatusAndCode(h_.Get("/labs/" + id_ + "/checker?os=linux", token_)),
            "401 invalid_token");
}

TEST_F(SessionTest, ResultsMergeIntoTheProgress) {
  struct Step {
    const char* what;
    std::string results;  // empty: submit
    std::string want;
  };
  // The steps build on each other, so their order matters. A alone is 1 of 3, or 33; B makes it
  // 66, and a failed C adds nothing. Submitting changes the status but not the percentage, and
  // later results are still taken: C brings 100 and "completed", then a failing A brings it back
  // to 66 and "in_progress".
  const Step steps[] = {
      {"nothing yet", "{}", "0 in_progress"},
      {"A passes", R"({"A":true})", "33 in_progress"},
      {"B passes, C fails", R"({"B":true,"C":false})", "66 in_progress"},
      {"submitted", "", "66 submitted"},
      {"C passes later", R"({"C":true})", "100 completed"},
      {"A breaks again", R"({"A":false})", "66 in_progress"},
      {"A fixed", R"({"A":true})", "100 completed"},
      {"final", "", "100 submitted"},
  };
  for (const auto& s : steps) {
    Reply r =
        s.results.empty() ? h_.Post("/labs/" + id_ + "/submit", "{}", token_) : Check(s.results);
    EXPECT_EQ(Progress(r), s.want) << s.what << ": " << r.body;
    EXPECT_EQ(r.Text("lab_session_id"), id_) << s.what;
  }
}

TEST_F(SessionTest, MalformedResultsChangeNothing) {
  ASSERT_EQ(Progress(Check(R"({"A":true})")), "33 in_progress");
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // The unknown task case also sends a good result for B. The request must be refused as a whole,
  // without keeping that part.
  const Case cases[] = {
      {"no results", "{}", "400 invalid_request"},
      {"results null", R"({"results":null})", "400 invalid_request"},
      {"results as list", R"({"results":["A"]})", "400 invalid_request"},
      {"value as text", R"({"results":{"B":"PASS"}})", "400 invalid_request"},
      {"value as number", R"({"results":{"B":1}})", "400 invalid_request"},
      {"unknown task", R"({"results":{"B":true,"Z":true}})", "400 unknown_task"},
      {"task in other case", R"({"results":{"b":true}})", "400 unknown_task"},
      {"not JSON", "results", "400 invalid_json"},
      {"empty body", "", "400 invalid_request"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusAndCode(h_.Post("/labs/" + id_ + "/check", c.body, token_)), c.want) << c.name;
  }
  // Still 33, from A alone; had any B above been stored, it would be 66. An empty body is accepted
  // for a submit, though a JSON list is not.
  EXPECT_EQ(Progress(h_.Post("/labs/" + id_ + "/submit", "", token_)), "33 submitted");
  EXPECT_EQ(StatusAndCode(h_.Post("/labs/" + id_ + "/submit", "[]", token_)),
            "400 invalid_request");
}

TEST_F(SessionTest, TheLogHasOneLinePerRequestAndNoSecrets) {
  // Starts a sign-in that nobody approves, so the poll two lines down is answered with
  // authorization_pending.
  Reply start = h_.Post("/auth/device/start", R"({"client_id":"tarnwick"})");
  h_.Get("/device?user_code=" + start.Text("user_code"));
  h_.Post("/auth/device/token", R"({"device_code":")" + start.Text("device_code") + R"("})");
  // A second full sign-in supplies a refresh token for the next request to use.
  Reply refreshed = h_.SignIn();
  h_.Post("/auth/refresh", R"({"refresh_token":")" + refreshed.Text("refresh_token") + R"("})");
  h_.Get("/labs/" + id_ + "/checker?os=linux", token_);
  Check(R"({"A":true})");
  h_.Get("/nowhere");
  // The log is read after the stop, when no more requests are served that could add lines.
  h_.service().Stop();

  std::string log = h_.log();
  for (const std::string& secret :
       {access_, token_, start.Text("device_code"), start.Text("user_code"),
        refreshed.Text("access_token"), refreshed.Text("refresh_token")}) {
    // An empty string is found in any text, so a missing value would otherwise be reported as a
    // secret in the log.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(log.find(secret), std::string::npos) << "secret in log:\n" << log;
  }
  // The checker request above had this query. Only the path is logged, which also keeps out the
  // user_code sent in the query of the device page.
  EXPECT_EQ(log.find("os=linux"), std::string::npos) << log;
  // A refused request ends with its error code; a successful one, as in the next check, ends with
  // the status.
  EXPECT_NE(log.find(" 127.0.0.1 POST /auth/device/token 400 authorization_pending\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" GET /labs/" + id_ + "/checker 200\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /nowhere 404 not_found\n"), std::string::npos) << log;
  // SetUp made 4 requests (start, page, form, poll) and 1 lab start; this
  // test 11 more.
  std::size_t lines = std::count(log.begin(), log.end(), '\n');
  // The 11 are the device start, page and poll, four for the second sign-in, then the refresh,
  // checker, check and /nowhere requests. A change to the number of requests SignIn makes alters
  // the total twice, since SetUp calls it too.
  EXPECT_EQ(lines, 16u) << log;
}

}  // namespace
}  // namespace tarnwick::service
