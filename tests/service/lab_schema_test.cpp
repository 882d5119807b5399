// examples/labs/lab.schema.json, the lab file format for editors, against the
// service's own checks: every example lab passes both, and a table of files
// gets the same verdict from both, apart from the rules a schema cannot
// express, which the table names. The schema side runs Python's jsonschema
// (Debian: python3-jsonschema).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "service/lab_file.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::service {
namespace {

using tarnwick::testing::ProgramResult;
using tarnwick::testing::RunProgram;
using tarnwick::testing::TempDir;

// The value ends in a slash, so file names are appended to it directly. It has to stay above
// kSchema, which is built from it when the program starts.
const std::string kLabs = std::string(TW_SOURCE_DIR) + "/examples/labs/";
const std::string kSchema = kLabs + "lab.schema.json";

// Prints "valid" or "invalid" per instance file; exits 3 when jsonschema is
// missing, 4 when the schema itself is not a valid draft 2020-12 schema.
constexpr const char* kValidate = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    sys.exit(3)
schema = json.load(open(sys.argv[1], encoding="utf-8"))
try:
    jsonschema.Draft202012Validator.check_schema(schema)
except jsonschema.exceptions.SchemaError as e:
    print(e, file=sys.stderr)
    sys.exit(4)
validator = jsonschema.Draft202012Validator(schema)
for path in sys.argv[2:]:
    print("valid" if validator.is_valid(json.load(open(path, encoding="utf-8"))) else "invalid")
)";

// The schema's verdict on each file, in order; fails the test when no Python
// with jsonschema is found.
std::vector<std::string> SchemaVerdicts(const std::vector<std::string>& files) {
  // The system's Python first (where scripts/deps installs jsonschema), then
  // the first python3 on PATH.
  for (const std::vector<std::string>& python :
       std::vector<std::vector<std::string>>{{"/usr/bin/python3"}, {"/usr/bin/env", "python3"}}) {
    // python[0] is the program to run and the rest are its first arguments. For {"/usr/bin/env",
    // "python3"} the list therefore starts with "python3"; for "/usr/bin/python3" it starts empty.
    std::vector<std::string> args(python.begin() + 1, python.end());
    // With -c, Python sets sys.argv[0] to "-c", so the schema must come right after the script to
    // be argv[1], and the instance files after it are argv[2:].
    args.insert(args.end(), {"-c", kValidate, kSchema});
    args.insert(args.end(), files.begin(), files.end());
    ProgramResult r = RunProgram(python[0], args);
    // Exit codes other than 0 and 4 fall through to the next interpreter, so a system Python
    // without jsonschema (exit 3) does not end the search.
    if (r.exit_code == 0) {
      std::vector<std::string> out;
      // Python's print ends the last verdict with a newline. Without the trim, the split would
      // yield an empty extra entry and the callers' size checks would fail.
      for (auto line : Split(TrimSpace(r.out), '\n')) {
        out.emplace_back(line);
      }
      return out;
    }
    // A bad schema ends the search at once, since the fault is in the schema and not in the
    // interpreter. The empty result also stops the caller at its size check.
    if (r.exit_code == 4) {
      ADD_FAILURE() << "the schema is not a valid JSON Schema: " << r.err;
      return {};
    }
  }
  // Any other failure of the script in both interpreters ends here too. An instance file that
  // json.load cannot parse raises an exception and gives exit code 1, for example.
  ADD_FAILURE() << "no python3 with the jsonschema module (Debian: python3-jsonschema, installed "
                   "by scripts/deps)";
  return {};
}

// Returns full paths, sorted because directory_iterator visits entries in no specified order.
std::vector<std::string> ExampleLabs() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(kLabs)) {
    std::string name = entry.path().filename().string();
    // The schema lies in the same directory and its name also ends in ".json", so the second
    // condition keeps it from being tried as a lab.
    if (name.ends_with(".json") && !name.ends_with(".schema.json")) {
      out.push_back(entry.path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LabSchema, EveryExampleLabPassesTheServiceAndTheSchema) {
  auto examples = ExampleLabs();
  // With no examples the loops below would check nothing and the test would pass.
  ASSERT_FALSE(examples.empty());
  for (const auto& path : examples) {
    // Loading each file alone gives a message for each bad one. Loading them together afterwards
    // adds the check for clashes between files.
    auto lab = LoadLabFile(path);
    EXPECT_TRUE(lab) << lab.error().message();
  }
  EXPECT_TRUE(LoadLabFiles(examples)) << "two examples share an id or a slug";
  auto verdicts = SchemaVerdicts(examples);
  // This must end the test on a mismatch, because the loop below reads verdicts by the index of
  // examples.
  ASSERT_EQ(verdicts.size(), examples.size());
  for (std::size_t i = 0; i < examples.size(); ++i) {
    EXPECT_EQ(verdicts[i], "valid") << examples[i];
  }
}

// A lab whose only task is `task`; `top` goes before "tasks".
std::string Lab(const std::string& task, const std::string& top = "") {
  // A non-empty `top` must end in its own comma, as in "titel":"x", since "tasks" follows it
  // directly. The comma before it is already there after the title.
  return R"({"id":"lab-1","slug":"first-lab","title":"First lab",)" + top + R"("tasks":[)" + task +
         "]}";
}
// A task with `scripts` (an object's members) and `more` members.
std::string Task(const std::string& scripts, const std::string& more = "") {
  // `more` needs a trailing comma like `top` above, but `scripts` must not have one. Task("")
  // gives "scripts":{}, which the table uses for a task with no script.
  return R"({"code":"A",)" + more + R"("timeout_seconds":5,"scripts":{)" + scripts + "}}";
}
// The code is fixed to "A", so joining kTask to itself makes two tasks with the same code.
const std::string kTask = Task(R"("linux":"true")");

TEST(LabSchema, AgreesWithTheServiceOnATableOfFiles) {
  // `valid` is the verdict expected from the service. A reason in schema_cannot_see changes only
  // what is expected of the schema, and goes with `valid` set to false.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    // Set where the schema cannot express the rule and accepts the file.
    const char* schema_cannot_see = nullptr;
  };
  // Exactly the longest id accepted. The 65-character case puts one more x after it.
  const std::string id64(64, 'x');
  // Each text must be JSON that Python can parse, even in the invalid cases, or the script stops
  // without a full set of verdicts. Limits are tried on both sides: 1 and 3600 seconds pass, 0 and
  // 3601 fail. For the key given twice, Python keeps the last title, "again", so the schema sees
  // an ordinary lab.
  const Case cases[] = {
      // Valid files.
      {"smallest", Lab(kTask), true},
      {"every member",
       R"({"id":"Lab_1.x-y","slug":"lab-1","title":"T","description":"d","tasks":[)" +
           Task(R"("linux":["set -e","","true"],"darwin":"true","windows":"exit 0")",
                R"("id":"custom","title":"t",)") +
           "]}",
       true},
      {"optional members null",
       Lab(Task(R"("windows":"exit 0")", R"("id":null,"title":null,)"), R"("description":null,)"),
       true},
      {"64-character id",
       R"({"id":")" + id64 + R"(","slug":"s","title":"t","tasks":[)" + kTask + "]}", true},
      {"time limits at the bounds",
       Lab(R"({"code":"A","timeout_seconds":1,"scripts":{"linux":"x"}},)"
           R"({"code":"B","timeout_seconds":3600,"scripts":{"darwin":"x"}})"),
       true},
      // Invalid files.
      {"a list", "[]", false},
      {"unknown top-level key", Lab(kTask, R"("titel":"x",)"), false},
      {"id missing", R"({"slug":"s","title":"t","tasks":[)" + kTask + "]}", false},
      {"id null", R"({"id":null,"slug":"s","title":"t","tasks":[)" + kTask + "]}", false},
      {"65-character id",
       R"({"id":")" + id64 + R"(x","slug":"s","title":"t","tasks":[)" + kTask + "]}", false},
      {"id with a slash", R"({"id":"a/b","slug":"s","title":"t","tasks":[)" + kTask + "]}", false},
      {"id starting with a dot", R"({"id":".a","slug":"s","title":"t","tasks":[)" + kTask + "]}",
       false},
      {"upper-case slug", R"({"id":"a","slug":"Big","title":"t","tasks":[)" + kTask + "]}", false},
      {"slug starting with a hyphen",
       R"({"id":"a","slug":"-s","title":"t","tasks":[)" + kTask + "]}", false},
      {"slug as number", R"({"id":"a","slug":7,"title":"t","tasks":[)" + kTask + "]}", false},
      {"blank title", R"({"id":"a","slug":"s","title":" \t\n","tasks":[)" + kTask + "]}", false},
      {"blank description", Lab(kTask, R"("description":"  ",)"), false},
      {"no tasks", R"({"id":"a","slug":"s","title":"t","tasks":[]})", false},
      {"tasks as object", R"({"id":"a","slug":"s","title":"t","tasks":{}})", false},
      {"unknown task key", Lab(Task(R"("linux":"x")", R"("timeout":5,)")), false},
      {"code missing", Lab(R"({"timeout_seconds":5,"scripts":{"linux":"x"}})"), false},
      {"code with a space", Lab(R"({"code":"A B","timeout_seconds":5,"scripts":{"linux":"x"}})"),
       false},
      {"blank task title", Lab(Task(R"("linux":"x")", R"("title":"",)")), false},
      {"time limit missing", Lab(R"({"code":"A","scripts":{"linux":"x"}})"), false},
      {"time limit zero", Lab(R"({"code":"A","timeout_seconds":0,"scripts":{"linux":"x"}})"),
       false},
      {"time limit too long", Lab(R"({"code":"A","timeout_seconds":3601,"scripts":{"linux":"x"}})"),
       false},
      {"time limit as text", Lab(R"({"code":"A","timeout_seconds":"5","scripts":{"linux":"x"}})"),
       false},
      {"time limit with a fraction",
       Lab(R"({"code":"A","timeout_seconds":1.5,"scripts":{"linux":"x"}})"), false},
      {"scripts missing", Lab(R"({"code":"A","timeout_seconds":5})"), false},
      {"no script", Lab(Task("")), false},
      {"misspelt system", Lab(Task(R"("linx":"x")")), false},
      {"blank script", Lab(Task(R"("windows":" \n")")), false},
      {"script of blank lines", Lab(Task(R"("linux":[""," "])")), false},
      {"script as empty list", Lab(Task(R"("linux":[])")), false},
      {"script line not text", Lab(Task(R"("linux":["ok",3])")), false},
      {"script as object", Lab(Task(R"("linux":{})")), false},
      {"script null", Lab(Task(R"("linux":null)")), false},
      // What only the service sees.
      {"two tasks with one code", Lab(kTask + "," + kTask), false,
       "uniqueness of a member across list items"},
      {"time limit written 5.0",
       Lab(R"({"code":"A","timeout_seconds":5.0,"scripts":{"linux":"x"}})"), false,
       "JSON Schema counts 5.0 as an integer"},
      {"key given twice", Lab(kTask, R"("title":"again",)"), false,
       "a parsed document has each key once"},
  };
  TempDir dir;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Files are named by index, case0.json and so on, and added in table order, so verdict i
    // belongs to case i.
    files.push_back(dir.WriteFile("case" + std::to_string(i) + ".json", cases[i].text));
  }
  // One run judges all the files, so Python starts and the schema is checked once, not once for
  // every case.
  auto verdicts = SchemaVerdicts(files);
  ASSERT_EQ(verdicts.size(), files.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto lab = ParseLabDefinition(c.text, "x.json");
    // The error is read only when there is no value; an accepted file has none to print.
    EXPECT_EQ(lab.has_value(), c.valid)
        << c.name << ": " << (lab ? "accepted" : lab.error().message());
    // An invalid case without a reason must be refused by both sides. One with a reason must be
    // refused by the service yet accepted by the schema, so the test also fails if the schema
    // starts to catch that rule and the reason is out of date.
    bool schema_valid = c.schema_cannot_see != nullptr || c.valid;
    EXPECT_EQ(verdicts[i], schema_valid ? "valid" : "invalid") << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::service
