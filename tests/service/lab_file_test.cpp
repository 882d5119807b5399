/*
 * Exercises reading lab definitions from JSON text and from files, and choosing a task's script
 * for a system. ParseLabDefinition gets the text plus a file name that serves only to label errors
 * here, so its tests need no disk, while LoadLabFiles gets paths and also compares the labs with
 * each other. A refused input yields one error that can carry several problems: message() gives a
 * one-line summary and ProblemLines the full list. Wording and order of problems are compared
 * exactly in most places, so rewording a message in the reader means changing the tables here too.
 */
#include "service/lab_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::service {
namespace {

using testing::TempDir;

// A valid lab with `task` as its only task; `top` is added to the top level.
std::string Lab(const std::string& task, const std::string& top = "") {
  // `top` is pasted between the title and "tasks" as it stands, so it must end with its own comma,
  // as in "titel":"x", with the comma included. The id, slug and title are already present, which
  // is why a `top` that names one of them again makes a repeated key. `task` is pasted just as
  // plainly, so two tasks joined by a comma also work.
  return R"({"id":"lab-1","slug":"first-lab","title":"First lab",)" + top + R"("tasks":[)" + task +
         "]}";
}
// Has no id, title or darwin script, so any test that loads it also shows that these may be left
// out.
const std::string kTask =
    R"({"code":"A","timeout_seconds":5,"scripts":{"linux":"true","windows":"exit 0"}})";

TEST(LabFile, ReadsAValidLab) {
  // The two tasks differ on purpose: the first gives its linux script as a list of lines and its
  // windows one as plain text, the second has its own id, a dot in its code and a script for
  // darwin alone.
  auto lab = ParseLabDefinition(
      R"({"id":"lab-1","slug":"first-lab","title":"First lab","description":"d","tasks":[
           {"code":"A","timeout_seconds":5,"scripts":{"linux":["a","b"],"windows":"w"}},
           {"code":"b.2","id":"custom","title":"t","timeout_seconds":3600,
            "scripts":{"darwin":"mac"}}]})",
      "x.json");
  ASSERT_TRUE(lab) << lab.error().message();
  EXPECT_EQ(lab->id, "lab-1");
  EXPECT_EQ(lab->slug, "first-lab");
  EXPECT_EQ(lab->title, "First lab");
  ASSERT_EQ(lab->tasks.size(), 2u);
  // A task without an id gets one made of the lab's id, a slash and its code: "lab-1" and "A" give
  // "lab-1/A".
  EXPECT_EQ(lab->tasks[0].id, "lab-1/A");
  EXPECT_EQ(lab->tasks[0].scripts.at("linux"), "a\nb");  // lines joined
  EXPECT_EQ(lab->tasks[1].id, "custom");
  // 3600 is the highest limit accepted, so this pins the upper end of the range.
  EXPECT_EQ(lab->tasks[1].timeout_seconds, 3600);
}

// Each text here has exactly one problem, so the whole message can be compared: a second problem
// would add a count of the others at its end.
TEST(LabFile, RefusesMalformedFilesNamingThePlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "lab file x.json: "
  };
  // The place is a path from the top level, with list positions counted from 0: the second line of
  // the first task's linux script is tasks[0].scripts.linux[1]. For a duplicate code the later
  // task is blamed and the earlier one named.
  const Case cases[] = {
      {"not JSON", "{\"id\":", "invalid JSON: "},
      {"top level list", "[]", "top level: must be a JSON object, not array"},
      {"unknown key", Lab(kTask, R"("titel":"x",)"),
       "titel: unknown key (expected one of: id, slug, title, description, tasks)"},
      {"repeated key", Lab(kTask, R"("title":"again",)"), "title: key given more than once"},
      {"missing id", R"({"slug":"s","title":"t","tasks":[)" + kTask + "]}", "id: is required"},
      {"blank title", R"({"id":"a","slug":"s","title":"  ","tasks":[)" + kTask + "]}",
       "title: must not be blank"},
      {"id with a slash", R"({"id":"a/b","slug":"s","title":"t","tasks":[)" + kTask + "]}",
       "id: must be 1 to 64 letters, digits, '-', '_' or '.', starting with a letter or digit"},
      {"upper-case slug", R"({"id":"a","slug":"Big","title":"t","tasks":[)" + kTask + "]}",
       "slug: must be 1 to 64 lower-case letters, digits or '-', starting with a letter or "
       "digit"},
      {"slug as number", R"({"id":"a","slug":7,"title":"t","tasks":[)" + kTask + "]}",
       "slug: must be text, not number"},
      {"no tasks", R"({"id":"a","slug":"s","title":"t","tasks":[]})",
       "tasks: must hold at least one task"},
      {"tasks as object", R"({"id":"a","slug":"s","title":"t","tasks":{}})",
       "tasks: must be a list of tasks, not object"},
      {"task code missing", Lab(R"({"timeout_seconds":5,"scripts":{"linux":"x"}})"),
       "tasks[0].code: is required"},
      {"task code with space", Lab(R"({"code":"A B","timeout_seconds":5,"scripts":{"linux":"x"}})"),
       "tasks[0].code: must be 1 to 64 letters, digits, '-', '_' or '.', starting with a letter "
       "or digit"},
      {"duplicate code", Lab(kTask + "," + kTask),
       "tasks[1].code: task code \"A\" is already used by tasks[0]"},
      {"timeout missing", Lab(R"({"code":"A","scripts":{"linux":"x"}})"),
       "tasks[0].timeout_seconds: is required"},
      {"timeout zero", Lab(R"({"code":"A","timeout_seconds":0,"scripts":{"linux":"x"}})"),
       "tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600"},
      {"timeout fraction", Lab(R"({"code":"A","timeout_seconds":1.5,"scripts":{"linux":"x"}})"),
       "tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600"},
      {"timeout as text", Lab(R"({"code":"A","timeout_seconds":"5","scripts":{"linux":"x"}})"),
       "tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600"},
      {"scripts missing", Lab(R"({"code":"A","timeout_seconds":5})"),
       "tasks[0].scripts: is required"},
      {"no script at all", Lab(R"({"code":"A","timeout_seconds":5,"scripts":{}})"),
       "tasks[0].scripts: needs a script for at least one of linux, darwin, windows"},
      {"misspelt system", Lab(R"({"code":"A","timeout_seconds":5,"scripts":{"linx":"x"}})"),
       "tasks[0].scripts.linx: unknown key (expected one of: linux, darwin, windows)"},
      {"blank script", Lab(R"({"code":"A","timeout_seconds":5,"scripts":{"windows":" \n"}})"),
       "tasks[0].scripts.windows: must not be blank"},
      {"script line not text",
       Lab(R"({"code":"A","timeout_seconds":5,"scripts":{"linux":["ok",3]}})"),
       "tasks[0].scripts.linux[1]: must be text, not number"},
      {"script as object", Lab(R"({"code":"A","timeout_seconds":5,"scripts":{"linux":{}}})"),
       "tasks[0].scripts.linux: must be text or a list of lines, not object"},
  };
  for (const auto& c : cases) {
    auto lab = ParseLabDefinition(c.text, "x.json");
    ASSERT_FALSE(lab) << c.name;
    const std::string& got = lab.error().message();
    std::string want = "lab file x.json: " + c.error;
    // The name is a char pointer, so it is wrapped in a string_view to compare the characters
    // rather than the addresses.
    if (std::string_view(c.name) == "not JSON") {
      // What follows the prefix is the JSON parser's own wording, so the test asks only that there
      // is some.
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
  }
}

TEST(LabFile, ReportsEveryProblemOfAFileAtOnce) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> problems;  // each after "lab file x.json: "
  };
  // Lab ids and task codes share this rule; slugs have a stricter one without upper case, '_' or
  // '.'.
  const std::string name_rule =
      "must be 1 to 64 letters, digits, '-', '_' or '.', starting with a letter or digit";
  // The lists also fix the order: unknown and repeated keys of an object come before its fields,
  // and a clash of codes comes after the other problems of its task. In the second case tasks[1]
  // still claims the code "C" although its script is faulty, so tasks[2] is reported as a
  // duplicate. An unknown or blank script is reported for itself, without the complaint that
  // tasks[0] needs at least one script.
  const Case cases[] = {
      {"empty object",
       "{}",
       {"id: is required", "slug: is required", "title: is required", "tasks: is required"}},
      {"something wrong everywhere",
       R"({"id":"a/b","slug":"Big","titel":"x","tasks":[
            {"code":"A B","timeout_seconds":0,"scripts":{"linx":"x","windows":" "}},
            {"code":"C","timeout_seconds":5,"scripts":{"linux":["ok",3,null]}},
            {"code":"C","scripts":{}},
            7]})",
       {"titel: unknown key (expected one of: id, slug, title, description, tasks)",
        "id: " + name_rule,
        "slug: must be 1 to 64 lower-case letters, digits or '-', starting with a letter or digit",
        "title: is required", "tasks[0].code: " + name_rule,
        "tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600",
        "tasks[0].scripts.linx: unknown key (expected one of: linux, darwin, windows)",
        "tasks[0].scripts.windows: must not be blank",
        "tasks[1].scripts.linux[1]: must be text, not number",
        "tasks[1].scripts.linux[2]: must be text, not null",
        "tasks[2].timeout_seconds: is required",
        "tasks[2].scripts: needs a script for at least one of linux, darwin, windows",
        "tasks[2].code: task code \"C\" is already used by tasks[1]",
        "tasks[3]: must be a JSON object, not number"}},
      {"repeated keys, each reported",
       Lab(kTask, R"("title":"again","slug":"again",)"),
       {"title: key given more than once", "slug: key given more than once"}},
  };
  for (const auto& c : cases) {
    auto lab = ParseLabDefinition(c.text, "x.json");
    ASSERT_FALSE(lab) << c.name;
    std::vector<std::string> want;
    for (const auto& p : c.problems) {
      want.push_back("lab file x.json: " + p);
    }
    // Comparing whole vectors catches a missing, extra or misplaced problem.
    EXPECT_EQ(ProblemLines(lab.error()), want) << c.name;
    // The error's own text is the first problem and how many follow.
    std::string first = want.front();
    if (want.size() > 1) {
      // The count leaves out the problem already shown: the empty object has four, so its message
      // is "lab file x.json: id: is required (and 3 more problem(s))".
      first += " (and " + std::to_string(want.size() - 1) + " more problem(s))";
    }
    EXPECT_EQ(lab.error().message(), first) << c.name;
  }
  // An error about something other than the file's content is its own line.
  EXPECT_EQ(ProblemLines(Error("lab file y.json: no such file")),
            std::vector<std::string>{"lab file y.json: no such file"});
}

TEST(LabFile, LoadsFilesAndRefusesClashes) {
  TempDir dir;
  std::string a = dir.WriteFile("a.json", Lab(kTask));
  // Shares only the slug with a.json, and the next file only the id, so each pair gives a single
  // problem and shows that either one alone is enough to refuse the files.
  std::string same_slug = dir.WriteFile(
      "b.json", R"({"id":"other","slug":"first-lab","title":"t","tasks":[)" + kTask + "]}");
  std::string same_id = dir.WriteFile(
      "c.json", R"({"id":"lab-1","slug":"other","title":"t","tasks":[)" + kTask + "]}");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;  // empty: loads
  };
  // In a clash the file given later is blamed and the earlier one named, so the order within
  // `files` matters.
  const Case cases[] = {
      {"one file", {a}, ""},
      {"none", {}, "no lab definition file given"},
      {"missing file", {dir.Join("nope.json")}, "lab file " + dir.Join("nope.json") + ": "},
      {"same slug",
       {a, same_slug},
       "lab file " + same_slug + ": slug: \"first-lab\" is already used by lab file " + a},
      {"same id",
       {a, same_id},
       "lab file " + same_id + ": id: \"lab-1\" is already used by lab file " + a},
  };
  for (const auto& c : cases) {
    auto labs = LoadLabFiles(c.files);
    if (c.error.empty()) {
      EXPECT_TRUE(labs) << c.name << ": " << labs.error().message();
      // A successful result holds labs and no error, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(labs) << c.name;
    // Only the start is compared, because the reason a missing file cannot be read is not spelled
    // out in the table.
    EXPECT_TRUE(labs.error().message().starts_with(c.error))
        << c.name << ": " << labs.error().message();
  }
  // A file that clashes with another in both its id and its slug is told
  // both at once.
  auto twice = LoadLabFiles({a, a});
  ASSERT_FALSE(twice);
  // The same path given twice is not merged into one: the second mention clashes with the first,
  // so the path stands on both sides, with the id reported before the slug.
  EXPECT_EQ(ProblemLines(twice.error()),
            (std::vector<std::string>{
                "lab file " + a + ": id: \"lab-1\" is already used by lab file " + a,
                "lab file " + a + ": slug: \"first-lab\" is already used by lab file " + a}));
  auto missing = LoadLabFiles({dir.Join("nope.json")});
  ASSERT_FALSE(missing);
  // The error keeps its kind as well as its text, so a caller can tell a missing file from a
  // refused one without searching the message.
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST(LabFile, SampleLabsLoadWithScriptsForEverySystem) {
  std::string base = std::string(TW_SOURCE_DIR) + "/examples/labs/";
  // Loading both in one call also requires that their ids and slugs differ.
  auto labs = LoadLabFiles({base + "first-steps.json", base + "file-basics.json"});
  ASSERT_TRUE(labs) << labs.error().message();
  for (const auto& lab : *labs) {
    for (const auto& task : lab.tasks) {
      for (auto os : {kLinux, kDarwin, kWindows}) {
        // ScriptFor is asked rather than the map of scripts, so a sample with a linux script and
        // none for darwin passes too.
        EXPECT_FALSE(ScriptFor(task, os).empty()) << lab.slug << " " << task.code << " " << os;
      }
    }
  }
}

TEST(LabFile, DarwinFallsBackToTheLinuxScript) {
  // The values are given by position, so a change to the order of LabTask's fields must be
  // followed here.
  LabTask both{"id", "A", "", 5, {{"linux", "L"}, {"darwin", "D"}}};
  LabTask linux_only{"id", "A", "", 5, {{"linux", "L"}}};
  LabTask windows_only{"id", "A", "", 5, {{"windows", "W"}}};
  EXPECT_EQ(ScriptFor(both, kDarwin), "D");
  // The fallback goes one way, from darwin to linux, and only when darwin has no script of its
  // own, as the check above shows.
  EXPECT_EQ(ScriptFor(linux_only, kDarwin), "L");
  // An empty string means that there is nothing to run on that system; windows does not borrow the
  // linux script.
  EXPECT_EQ(ScriptFor(linux_only, kWindows), "");
  EXPECT_EQ(ScriptFor(windows_only, kLinux), "");
  // Both lookups miss here, darwin's own and then linux, and the windows script is not taken
  // instead.
  EXPECT_EQ(ScriptFor(windows_only, kDarwin), "");
}

}  // namespace
}  // namespace tarnwick::service
