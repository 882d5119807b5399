// docs/lab-authors.md, followed as a lab author would: its commands run with
// the built programs, its lab file grows as it says, and what it shows as
// output is what the programs print.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "base/text.h"
#include "e2e/live_process.h"
#include "service/doc_runner.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string kRoot = TW_SOURCE_DIR;

json::Value ParseJSON(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The lines of a script as the lab file lists them, joined.
std::string Script(const json::Value& task, const std::string& os) {
  for (const auto& [key, scripts] : task.members()) {
    if (key != "scripts") {
      continue;
    }
    for (const auto& [name, lines] : scripts.members()) {
      if (name == os) {
        std::string out;
        for (const auto& line : lines.items()) {
          out += line.text() + "\n";
        }
        return out;
      }
    }
  }
  return "";
}

// `lab` with its tasks replaced by `tasks`.
json::Value WithTasks(const json::Value& lab, std::vector<json::Value> tasks) {
  std::vector<json::Value::Member> members = lab.members();
  for (auto& [key, value] : members) {
    if (key == "tasks") {
      value = json::Value::Array(std::move(tasks));
    }
  }
  return json::Value::Object(std::move(members));
}

std::string Encode(const json::Value& v) {
  json::Encoder enc(json::Encoder::Style::kIndented);
  enc.Write(v);
  return enc.Take() + "\n";
}

class Guide : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = Blocks(ReadWholeFile(kRoot + "/docs/lab-authors.md"));
    const char* langs[] = {"sh",   "sh",   "sh", "text", "json", "sh",        "text",
                           "text", "sh",   "sh", "text", "sh",   "text",      "json",
                           "text", "text", "sh", "text", "bash", "powershell"};
    ASSERT_EQ(blocks_.size(), std::size(langs)) << "the guide's blocks changed; update this test";
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      ASSERT_EQ(blocks_[i].lang, langs[i]) << "block " << i;
    }
  }

  // Runs a shell block of the guide in the lab folder, as the author would
  // in a terminal; `url` replaces the service's default address.
  ProgramResult Run(std::size_t block, const std::string& url = "") {
    return Shell(blocks_[block].text, url);
  }
  ProgramResult Shell(const std::string& commands, const std::string& url) {
    return machine_.Shell(url.empty() ? commands : Replace(commands, "http://127.0.0.1:8787", url),
                          url);
  }

  // Every line the guide shows in `block` is a line of `output`, with the
  // guide's scratch directory standing for ours.
  void ExpectShown(std::size_t block, const std::string& output) {
    testing::ExpectShown(Replace(blocks_[block].text, "/tmp/my-lab", dir_.path()), output,
                         "block " + std::to_string(block));
  }

  // The service as block 8 starts it, on a free port, with its files found
  // in the lab folder.
  std::unique_ptr<ServiceProcess> Serve() {
    std::vector<std::string> args;
    for (auto word : Split(TrimSpace(blocks_[8].text), ' ')) {
      args.emplace_back(word);
    }
    EXPECT_EQ(args.at(0), "tarnwick-lab-service");
    args.erase(args.begin());
    for (auto& a : args) {
      if (a.ends_with(".json")) {
        a = dir_.Join(a);
      }
    }
    auto s = std::make_unique<ServiceProcess>(args, dir_.Join("service.log"));
    EXPECT_FALSE(s->url().empty()) << s->error();
    return s;
  }

  std::vector<Block> blocks_;
  DocMachine machine_;
  const TempDir& dir_ = machine_.dir();
};

TEST_F(Guide, TheWalkThroughWorksAsWritten) {
  // 1. The empty object, then the first version.
  ProgramResult empty = Run(2);
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, blocks_[3].text);

  json::Value example = ParseJSON(ReadWholeFile(kRoot + "/examples/labs/greeting-lab.json"));
  json::Value first = ParseJSON(blocks_[4].text);
  const auto& example_tasks = example.members().back().second.items();
  ASSERT_EQ(example_tasks.size(), 2u);
  EXPECT_EQ(Encode(first), Encode(WithTasks(example, {example_tasks[0]})))
      << "the first version is the example lab's first task";
  dir_.WriteFile("greeting-lab.json", blocks_[4].text);
  ProgramResult checked = Run(5);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, blocks_[6].text);
  EXPECT_EQ(checked.err, "");

  // The warning it shows is the one for this task without its windows script.
  {
    // Drop the windows script from the first version.
    json::Value task = first.members().back().second.items()[0];
    std::vector<json::Value::Member> members = task.members();
    for (auto& [key, value] : members) {
      if (key == "scripts") {
        std::vector<json::Value::Member> scripts;
        for (const auto& m : value.members()) {
          if (m.first != "windows") {
            scripts.push_back(m);
          }
        }
        value = json::Value::Object(scripts);
      }
    }
    dir_.WriteFile("greeting-lab.json",
                   Encode(WithTasks(first, {json::Value::Object(std::move(members))})));
    ProgramResult warned = Run(5);
    EXPECT_EQ(warned.exit_code, 0);
    EXPECT_EQ(warned.err, blocks_[7].text);
    dir_.WriteFile("greeting-lab.json", blocks_[4].text);
  }

  // 2. Serve it, sign in, start, check; fix and check again.
  auto service = Serve();
  ASSERT_FALSE(service->url().empty());
  ProgramResult failing = Run(9, service->url());
  EXPECT_EQ(failing.exit_code, 0) << failing.out << failing.err;
  ExpectShown(10, failing.out);
  ProgramResult passing = Run(11, service->url());
  EXPECT_EQ(passing.exit_code, 0) << passing.err;
  ExpectShown(12, passing.out);

  // 3. The added task makes the example lab; the next check uses it.
  json::Value added = ParseJSON(blocks_[13].text);
  json::Value second = WithTasks(first, {first.members().back().second.items()[0], added});
  EXPECT_EQ(Encode(second), Encode(example)) << "the edited file is the example lab";
  dir_.WriteFile("greeting-lab.json", Encode(second));
  ProgramResult edited = Shell("tarnwick check", service->url());
  ExpectShown(14, edited.out);
  std::string note = std::string(TrimSpace(blocks_[15].text));
  note = Replace(note.substr(note.find(' ') + 1), "lab file greeting-lab.json",
                 "lab file " + dir_.Join("greeting-lab.json"));
  EXPECT_NE(service->log().find(note), std::string::npos) << note << "\n" << service->log();

  // 4. A restart keeps the sign-in and the session.
  service->Stop();
  auto again = Serve();
  ASSERT_FALSE(again->url().empty());
  ProgramResult after = Run(16, again->url());
  EXPECT_EQ(after.exit_code, 0) << after.err;
  ExpectShown(17, after.out);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(std::filesystem::status(dir_.Join("lab-state.json")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The scripts shown side by side are the example's.
  EXPECT_EQ(blocks_[18].text, Script(example_tasks[0], "linux"));
  EXPECT_EQ(blocks_[19].text, Script(example_tasks[0], "windows"));
}

}  // namespace
}  // namespace tarnwick::testing
