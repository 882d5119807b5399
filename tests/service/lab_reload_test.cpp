// Lab files that change while the service runs: a valid new version is used
// by the next request, a refused one or a removed file leaves the last good
// version in use, and sessions keep the results of the codes that remain.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "support/temp_dir.h"

namespace tarnwick::service {
namespace {

using tarnwick::testing::TempDir;
using testing::Harness;
using testing::Reply;

// A lab file of lab "lab-1" ("first-lab" unless `slug` is given) with one
// linux task per code. The tests change the size with each rewrite, so that
// a rewrite within the same tick of the file system's clock still shows.
std::string LabText(const std::vector<std::string>& codes, const std::string& slug = "first-lab",
                    const std::string& id = "lab-1") {
  std::string tasks;
  for (const auto& code : codes) {
    tasks += (tasks.empty() ? "" : ",") + std::string(R"({"code":")") + code +
             R"(","timeout_seconds":5,"scripts":{"linux":"echo )" + code + R"("}})";
  }
  return R"({"id":")" + id + R"(","slug":")" + slug + R"(","title":"T","tasks":[)" + tasks + "]}";
}

std::vector<std::string> Codes(const Reply& r) {
  std::vector<std::string> out;
  client::TaskCheckerResponse got;
  if (r.status == 200 && client::Decode(r.JSON(), got)) {
    for (const auto& t : got.Tasks) {
      out.push_back(t.Code);
    }
  }
  return out;
}

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.WriteFile("lab.json", LabText({"A", "B"}));
    other_ = dir_.WriteFile("other.json", LabText({"X"}, "other-lab", "lab-2"));
    auto labs = LoadLabFiles({path_, other_});
    ASSERT_TRUE(labs) << labs.error().message();
    h_ = std::make_unique<Harness>(ServiceSettings{}, std::move(*labs));
    access_ = h_->SignIn().Text("access_token");
    Reply r = h_->Post("/labs/start", R"({"lab_slug":"first-lab"})", access_);
    id_ = r.Text("lab_session_id");
    token_ = r.Text("lab_token");
  }
  Reply Checkers() { return h_->Get("/labs/" + id_ + "/checker?os=linux", token_); }
  std::string Check(const std::string& results) {
    Reply r = h_->Post("/labs/" + id_ + "/check", R"({"results":)" + results + "}", token_);
    return r.status == 200 ? r.Text("progress_percent") + " " + r.Text("status")
                           : std::to_string(r.status) + " " + r.Code();
  }
  // Lines of the log that are not request lines.
  std::vector<std::string> Notes() const {
    std::vector<std::string> out;
    std::string log = h_->log();
    std::size_t at = 0;
    while (at < log.size()) {
      std::size_t nl = log.find('\n', at);
      std::string line = log.substr(at, nl - at);
      at = nl == std::string::npos ? log.size() : nl + 1;
      if (line.find(" lab file ") != std::string::npos) {
        out.push_back(line.substr(line.find(' ') + 1));  // without the time
      }
    }
    return out;
  }

  TempDir dir_;
  std::string path_, other_;
  std::unique_ptr<Harness> h_;
  std::string access_, id_, token_;
};

TEST_F(ReloadTest, AnEditTakesEffectAtTheNextRequestAndKeepsResultsOfRemainingCodes) {
  EXPECT_EQ(Codes(Checkers()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Check(R"({"A":true,"B":true})"), "100 completed");

  // B goes, CC comes: A's result stays, B's is forgotten, CC is unchecked.
  dir_.WriteFile("lab.json", LabText({"A", "CC"}));
  EXPECT_EQ(Codes(Checkers()), (std::vector<std::string>{"A", "CC"}));
  EXPECT_EQ(Check(R"({"CC":false})"), "50 in_progress");
  EXPECT_EQ(Check(R"({"B":true})"), "400 unknown_task");
  EXPECT_EQ(Notes(), (std::vector<std::string>{"lab file " + path_ +
                                               ": reloaded: lab first-lab with 2 task(s)"}));

  // A new slug is found by the next start; the session stays with its file.
  dir_.WriteFile("lab.json", LabText({"A", "CC"}, "renamed-lab"));
  Reply renamed =
      h_->Post("/labs/start", R"({"lab_slug":"renamed-lab","resume_if_active":true})", access_);
  EXPECT_EQ(renamed.Text("lab_session_id"), id_);
  EXPECT_EQ(h_->Post("/labs/start", R"({"lab_slug":"first-lab"})", access_).Code(),
            "lab_not_found");
}

TEST_F(ReloadTest, ProgressCountsTheTasksOfTheNewVersion) {
  EXPECT_EQ(Check(R"({"A":true,"B":false})"), "50 in_progress");
  dir_.WriteFile("lab.json", LabText({"A"}));
  Reply submitted = h_->Post("/labs/" + id_ + "/submit", "{}", token_);
  EXPECT_EQ(submitted.Text("progress_percent"), "100");
  EXPECT_EQ(submitted.Text("status"), "submitted");
}

TEST_F(ReloadTest, ARefusedVersionOrARemovedFileKeepsTheLastGoodVersion) {
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string note;  // what the log gains, once
  };
  const Step steps[] = {
      {"broken JSON", [&] { dir_.WriteFile("lab.json", "{\"id\": "); },
       "lab file " + path_ + ": invalid JSON: "},
      {"bad time limit",
       [&] {
         dir_.WriteFile(
             "lab.json",
             R"({"id":"lab-1","slug":"first-lab","title":"T","tasks":[{"code":"A","timeout_seconds":0,"scripts":{"linux":"x"}}]})");
       },
       "lab file " + path_ +
           ": tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600; still "
           "serving the last good version"},
      {"slug of the other lab", [&] { dir_.WriteFile("lab.json", LabText({"Q"}, "other-lab")); },
       "lab file " + path_ + ": slug: \"other-lab\" is already used by lab file " + other_ +
           "; still serving the last good version"},
      {"removed", [&] { std::filesystem::remove(path_); },
       "lab file " + path_ + ": cannot be read (stat " + path_ +
           ": No such file or directory); still serving its last good version"},
  };
  std::size_t seen = 0;
  for (const auto& step : steps) {
    step.change();
    for (int i = 0; i < 2; ++i) {  // the second look is quiet
      EXPECT_EQ(Codes(Checkers()), (std::vector<std::string>{"A", "B"})) << step.name;
    }
    EXPECT_EQ(Check(R"({"A":true})"), "50 in_progress") << step.name;
    auto notes = Notes();
    ASSERT_EQ(notes.size(), seen + 1) << step.name << "\n" << h_->log();
    EXPECT_TRUE(notes.back().starts_with(step.note)) << step.name << ": " << notes.back();
    seen = notes.size();
  }
  // Back again: the file is read at once.
  dir_.WriteFile("lab.json", LabText({"A", "B", "D"}));
  EXPECT_EQ(Codes(Checkers()), (std::vector<std::string>{"A", "B", "D"}));
  EXPECT_EQ(Check("{}"), "33 in_progress");
}

TEST(Reload, LabsFromTextAreNeverLookedUp) {
  Harness h;  // its labs name files that do not exist
  std::string access = h.SignIn().Text("access_token");
  Reply r = h.Post("/labs/start", R"({"lab_slug":"first-lab","resume_if_active":true})", access);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(h.log().find("lab file"), std::string::npos) << h.log();
}

}  // namespace
}  // namespace tarnwick::service
