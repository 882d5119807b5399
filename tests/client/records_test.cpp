// The records as JSON: what other commands print and the local service
// sends, and the reading rules that are ours rather than the JSON reader's.

#include <gtest/gtest.h>

#include "client/records.h"

namespace tarnwick::client {
namespace {

template <class Record>
std::string Compact(const Record& r) {
  json::Encoder enc;
  Encode(enc, r);
  return enc.Take();
}

TEST(RecordsTest, EncodeWritesEveryKeyInOrder) {
  StartLabRequest slug;
  slug.LabSlug = "intro";
  slug.Mode = "local";
  slug.ResumeIfActive = true;
  StartLabRequest all;
  all.LabID = "id-1";
  all.LabSlug = "s";
  all.Mode = "remote";
  MeResponse me{"u1", "ada", "ada@example.test"};
  ProgressResponse progress{"s-1", 100, "completed"};
  StartLabResponse zero_lab;
  StartLabResponse lab;
  lab.LabSessionID = "s-2";
  lab.LabToken = "lt";
  lab.ExpiresAt = ParseRFC3339("2024-05-01T10:00:00.5+02:00").value();
  lab.Lab = {"L", "intro", "Intro <1> & more"};
  TaskCheckerResponse checkers;
  checkers.LabSessionID = "s-3";
  checkers.Tasks.push_back({"t1", "A", "exit 0", 30});

  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"StartLabRequest with slug and mode", Compact(slug),
       R"({"lab_slug":"intro","mode":"local","resume_if_active":true})"},
      {"StartLabRequest empty", Compact(StartLabRequest{}), R"({"resume_if_active":false})"},
      {"StartLabRequest full", Compact(all),
       R"({"lab_id":"id-1","lab_slug":"s","mode":"remote","resume_if_active":false})"},
      {"MeResponse", Compact(me), R"({"id":"u1","username":"ada","email":"ada@example.test"})"},
      {"MeResponse empty", Compact(MeResponse{}), R"({"id":"","username":"","email":""})"},
      {"ProgressResponse", Compact(progress),
       R"({"lab_session_id":"s-1","progress_percent":100,"status":"completed"})"},
      {"ProgressResponse empty", Compact(ProgressResponse{}),
       R"({"lab_session_id":"","progress_percent":0,"status":""})"},
      {"StartLabResponse", Compact(lab),
       R"({"lab_session_id":"s-2","lab_token":"lt","expires_at":"2024-05-01T10:00:00.5+02:00",)"
       R"("lab":{"id":"L","slug":"intro","title":"Intro \u003c1\u003e \u0026 more"}})"},
      {"StartLabResponse empty", Compact(zero_lab),
       R"({"lab_session_id":"","lab_token":"","expires_at":"0001-01-01T00:00:00Z",)"
       R"("lab":{"id":"","slug":"","title":""}})"},
      {"TaskCheckerResponse", Compact(checkers),
       R"({"lab_session_id":"s-3","tasks":[{"task_id":"t1","code":"A","script":"exit 0",)"
       R"("timeout_seconds":30}]})"},
      {"TaskCheckerResponse empty", Compact(TaskCheckerResponse{}),
       R"({"lab_session_id":"","tasks":[]})"},
      {"DeviceStartResponse",
       Compact(DeviceStartResponse{"d", "U-C", "https://v", "https://v?c", 900, 5}),
       R"({"device_code":"d","user_code":"U-C","verification_uri":"https://v",)"
       R"("verification_uri_complete":"https://v?c","expires_in":900,"interval":5})"},
      {"DeviceTokenResponse", Compact(DeviceTokenResponse{"a", "r", "Bearer", 60}),
       R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":60})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

TEST(RecordsTest, DecodeRoundTripsAndReadsLeniently) {
  struct Case {
    std::string name;
    std::string json;
    std::string want;  // the record written again
  };
  const std::vector<Case> cases = {
      {"what we write reads back",
       R"({"lab_session_id":"s","lab_token":"t","expires_at":"2024-05-01T10:00:00-05:30",)"
       R"("lab":{"id":"i","slug":"s","title":"T"}})",
       R"({"lab_session_id":"s","lab_token":"t","expires_at":"2024-05-01T10:00:00-05:30",)"
       R"("lab":{"id":"i","slug":"s","title":"T"}})"},
      {"keys in another case, nested too",
       R"({"Lab_Session_ID":"s","LAB":{"Slug":"x"},"unknown":[1,2]})",
       R"({"lab_session_id":"s","lab_token":"","expires_at":"0001-01-01T00:00:00Z",)"
       R"("lab":{"id":"","slug":"x","title":""}})"},
      {"null time and null lab leave them zero", R"({"expires_at":null,"lab":null})",
       R"({"lab_session_id":"","lab_token":"","expires_at":"0001-01-01T00:00:00Z",)"
       R"("lab":{"id":"","slug":"","title":""}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::Parse(c.json);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    StartLabResponse r;
    auto ok = Decode(*v, r);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(Compact(r), c.want);
  }

  // A repeated "tasks" key replaces the list rather than adding to it.
  auto v = json::Parse(R"({"tasks":[{"code":"A"},{"code":"B"}],"TASKS":[{"code":"C"}]})");
  ASSERT_TRUE(v.has_value());
  TaskCheckerResponse checkers;
  ASSERT_TRUE(Decode(*v, checkers).has_value());
  ASSERT_EQ(checkers.Tasks.size(), 1u);
  EXPECT_EQ(checkers.Tasks[0].Code, "C");

  // The request record reads back as the local service reads it.
  auto req_json = json::Parse(R"({"lab_slug":"intro","resume_if_active":true})");
  ASSERT_TRUE(req_json.has_value());
  StartLabRequest req;
  ASSERT_TRUE(Decode(*req_json, req).has_value());
  EXPECT_EQ(req.LabSlug, "intro");
  EXPECT_TRUE(req.ResumeIfActive);
}

}  // namespace
}  // namespace tarnwick::client
