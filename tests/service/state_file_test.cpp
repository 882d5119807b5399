// The state file: sign-ins, lab sessions and progress outlive a restart;
// a file the service cannot trust stops the start with a clear message.
#include "service/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::service {
namespace {

using tarnwick::testing::TempDir;
using testing::Harness;
using testing::Reply;

// Folds a reply into one string, so a single comparison covers success and failure: "33
// in_progress" for a 200, otherwise the status and error code, such as "401 unauthorized". A
// failed expectation then shows why the request was refused.
std::string Progress(const Reply& r) {
  return r.status == 200 ? r.Text("progress_percent") + " " + r.Text("status")
                         : std::to_string(r.status) + " " + r.Code();
}

// Each block is one life of the service: its Harness is destroyed at the closing brace, and the
// next one starts from the same state file. Tokens and ids are held outside the blocks, so a later
// life is tested with what an earlier one issued.
TEST(StateFile, ARestartKeepsSignInsSessionsAndProgress) {
  TempDir dir;
  ServiceSettings settings;
  settings.state_file = dir.Join("state.json");
  std::string access, refresh, id, token;
  {
    Harness h(settings);
    Reply tokens = h.SignIn();
    access = tokens.Text("access_token");
    refresh = tokens.Text("refresh_token");
    Reply started =
        h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access);
    id = started.Text("lab_session_id");
    token = started.Text("lab_token");
    EXPECT_EQ(Progress(h.Post("/labs/" + id + "/check", R"({"results":{"A":true}})", token)),
              "33 in_progress");
    std::string log = h.log();
    // The credentials given out so far must not show up in the log, even though they are kept in
    // the state file.
    for (const auto& secret : {access, refresh, token}) {
      EXPECT_EQ(log.find(secret), std::string::npos);
    }
  }
  namespace fs = std::filesystem;
  // The mask limits the comparison to the read, write and execute bits of owner, group and others.
  // Only the owner may read or write, because the file holds working tokens.
  EXPECT_EQ(fs::status(settings.state_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Pins the layout as well as the content: version is the first key, on its own line, indented by
  // two spaces.
  EXPECT_TRUE(dir.ReadFile("state.json").starts_with("{\n  \"version\": 1,\n"));

  std::string next_refresh;
  {
    Harness h(settings);
    EXPECT_EQ(h.Get("/me", access).status, 200);
    Reply resumed =
        h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access);
    // With resume_if_active set, the start has to return the stored session and its token; a new
    // id here would mean the session was lost.
    EXPECT_EQ(resumed.Text("lab_session_id"), id);
    EXPECT_EQ(resumed.Text("lab_token"), token);
    EXPECT_EQ(h.Get("/labs/" + id + "/checker?os=linux", token).status, 200);
    // Only B is posted in this life, so 66 is reached only if the result for A survived the
    // restart.
    EXPECT_EQ(Progress(h.Post("/labs/" + id + "/check", R"({"results":{"B":true}})", token)),
              "66 in_progress");
    Reply refreshed = h.Post("/auth/refresh", R"({"refresh_token":")" + refresh + R"("})");
    // An assertion, because the third life depends on the new refresh token read next.
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    next_refresh = refreshed.Text("refresh_token");
  }
  {
    // The rotation was kept: the old refresh token is spent, the new one works.
    Harness h(settings);
    EXPECT_EQ(h.Post("/auth/refresh", R"({"refresh_token":")" + refresh + R"("})").Code(),
              "invalid_grant");
    EXPECT_EQ(h.Post("/auth/refresh", R"({"refresh_token":")" + next_refresh + R"("})").status,
              200);
    // No result is posted in this life, so the 66 comes wholly from the file, and the lab token
    // still works after two restarts.
    EXPECT_EQ(Progress(h.Post("/labs/" + id + "/submit", "{}", token)), "66 submitted");
  }
}

// Starts the service again with one lab fewer than the state file refers to. That must not stop
// the start: the orphaned session is dropped with a log entry, and the other one stays usable.
TEST(StateFile, ASessionWhoseLabIsGoneIsDroppedAndNoted) {
  TempDir dir;
  ServiceSettings settings;
  settings.state_file = dir.Join("state.json");
  std::string access, kept, dropped;
  {
    Harness h(settings);
    access = h.SignIn().Text("access_token");
    kept = h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access)
               .Text("lab_session_id");
    dropped = h.Post("/labs/start", R"({"lab_slug":"linux-only"})", access).Text("lab_token");
  }
  // The test relies on linux-only being the last of TestLabs(). If a lab is added after it,
  // pop_back() removes the wrong one and the session is not dropped.
  auto labs = testing::TestLabs();
  labs.pop_back();  // linux-only
  Harness h(settings, labs);
  EXPECT_NE(h.log().find("lab session "), std::string::npos) << h.log();
  EXPECT_NE(h.log().find("dropped: no lab file has its lab \"linux-only\" now"), std::string::npos)
      << h.log();
  EXPECT_EQ(h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access)
                .Text("lab_session_id"),
            kept);
  // Read while the Harness is still alive, so the file must already be without the dropped
  // session, not only after a shutdown.
  auto saved = ReadStateFile(settings.state_file);
  // The result is dereferenced twice below, so both layers are checked first.
  ASSERT_TRUE(saved && *saved);
  ASSERT_EQ((*saved)->sessions.size(), 1u);
  EXPECT_EQ((*saved)->sessions[0].id, kept);
}

TEST(StateFile, RoundTripsThroughItsText) {
  SavedState s;
  s.user_id = "u-1";
  s.sessions_started = 4;
  // 1767225600 is 2026-01-01T00:00:00Z, and the session below expires 3600 seconds later. The
  // second argument, 5, has to survive the text form too.
  s.access_tokens.push_back({"twa_1", "u-1", Time::FromUnix(1767225600, 5)});
  s.refresh_tokens.push_back({"twr_1", "u-1"});
  s.sessions.push_back({"s-1",
                        "lab-1",
                        "first-lab",
                        "u-1",
                        "twl_1",
                        Time::FromUnix(1767229200),
                        "local",
                        "in_progress",
                        3,
                        {{"A", true}, {"B", false}}});
  auto back = DecodeState(EncodeState(s));
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the two texts covers what the encoder writes, but a value it left out would be
  // missing from both sides. The expiry and the results are therefore also compared directly
  // below.
  EXPECT_EQ(EncodeState(*back), EncodeState(s));
  EXPECT_EQ(back->access_tokens[0].expires_at, Time::FromUnix(1767225600, 5));
  EXPECT_EQ(back->sessions[0].results, s.sessions[0].results);
}

// Each case starts the real program with a valid lab file, so the state file is the only reason to
// refuse. The start must end with 1 and say nothing on stdout.
TEST(StateFile, AFileTheServiceCannotTrustStopsTheStart) {
  TempDir dir;
  const std::string lab = std::string(TW_SOURCE_DIR) + "/examples/labs/first-steps.json";
  // Complete except for lab_token, so the error expected for it can name just that key.
  const std::string session =
      R"({"id":"s","lab_id":"l","lab_slug":"l","user_id":"u","expires_at":"2026-01-01T00:00:00Z",)"
      R"("mode":"local","status":"active","started":1,"results":{}})";
  // Wraps session text in an otherwise complete state. An empty argument gives an empty list, so
  // state("", 2) is wrong in its version alone.
  auto state = [](const std::string& sessions, int version = 1) {
    return R"({"version":)" + std::to_string(version) +
           R"(,"user_id":"u","sessions_started":1,"access_tokens":[],"refresh_tokens":[],)"
           R"("sessions":[)" +
           sessions + "]}";
  };
  // Writing a file below it makes "dir" a directory, which one case then passes as the state file.
  dir.WriteFile("dir/keep", "");
  struct Case {
    const char* name;
    std::string content;  // empty: the path is given as it is
    std::string path;
    std::string error;  // after "tarnwick-lab-service: state file PATH: "
  };
  // An error that ends in a line break is the whole message; one that does not is only its
  // beginning.
  const Case cases[] = {
      {"not JSON", "{\"version\": 1,", "a.json", "invalid JSON: "},
      {"newer version", state("", 2), "b.json",
       "version: format version 2 is not known to this service (it reads version 1); start "
       "without this file\n"},
      {"no version", "{}", "c.json", "version: is required\n"},
      {"a list", "[]", "d.json", "top level: must be a JSON object, not array\n"},
      {"session without its lab token", state(session), "e.json",
       "sessions[0].lab_token: is required\n"},
      {"a bad time",
       state(
           R"({"id":"s","lab_id":"l","lab_slug":"l","user_id":"u","lab_token":"t",)"
           R"("expires_at":"tomorrow","mode":"local","status":"active","started":1,"results":{}})"),
       "f.json", "sessions[0].expires_at: must be an RFC 3339 time\n"},
      {"a directory", "", "dir", "read "},
      {"in a missing directory", "", "nowhere/state.json", ""},
  };
  for (const auto& c : cases) {
    // With empty content nothing is written, so "nowhere/state.json" stays missing together with
    // its directory.
    std::string path = c.content.empty() ? dir.Join(c.path) : dir.WriteFile(c.path, c.content);
    // Port 0 picks a free port, so a port already in use cannot be what stops the program.
    auto r = tarnwick::testing::RunProgram(tarnwick::testing::ServiceBinary(),
                                           {"--port", "0", "--state", path, lab});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::string want = "tarnwick-lab-service: state file " + path + ": " + c.error;
    EXPECT_TRUE(r.err.starts_with(want)) << c.name << ": " << r.err;
    if (c.error.ends_with("\n")) {
      EXPECT_EQ(r.err, want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::service
