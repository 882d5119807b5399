// docs/reference.md, tried as a learner would: every command of its examples
// (the lines after "$ " in its console blocks) runs with the built program
// against the local lab service serving the shipped labs, ends with the exit
// code the reference gives ("# exit code N", else 0), and prints what the
// reference shows under it, times, ids and codes aside. A block runs on the
// machine that the blocks before it left, or, after a comment
// "<!-- example: LABEL -->", on a fresh machine prepared as LABEL says.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>

#include "base/text.h"
#include "e2e/live_process.h"
#include "service/doc_runner.h"

namespace tarnwick::testing {
namespace {

const std::string kRoot = TW_SOURCE_DIR;
// What the reference writes for the service's address and the home directory.
const std::string kDocURL = "https://labs.example.org";
const std::string kDocHome = "/home/ada";

struct Example {
  std::string command;             // as typed, without "$ "
  int exit_code = 0;               // "# exit code N" at its end, else 0
  std::vector<std::string> shown;  // the lines shown under it
};

// The commands of a console block with what the block shows for each.
std::vector<Example> Examples(const Block& block) {
  constexpr std::string_view kExitCode = "# exit code ";
  std::vector<Example> out;
  for (const auto& line : Lines(block.text)) {
    if (line.starts_with("$ ")) {
      Example e;
      e.command = line.substr(2);
      if (auto at = e.command.rfind(kExitCode); at != std::string::npos) {
        e.exit_code = std::stoi(e.command.substr(at + kExitCode.size()));
      }
      out.push_back(e);
    } else if (!out.empty()) {
      out.back().shown.push_back(line);
    } else {
      ADD_FAILURE() << "a console block starts with output, not a command:\n" << block.text;
    }
  }
  return out;
}

// Whether `text` at `at` has the shape `shape`: "9" a digit, "f" a
// lower-case hex digit, "A" an upper-case letter, anything else itself.
bool HasShape(const std::string& text, std::size_t at, std::string_view shape) {
  if (at + shape.size() > text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    auto c = static_cast<unsigned char>(text[at + i]);
    bool ok = shape[i] == '9'   ? std::isdigit(c) != 0
              : shape[i] == 'f' ? std::isdigit(c) != 0 || (c >= 'a' && c <= 'f')
              : shape[i] == 'A' ? std::isupper(c) != 0
                                : c == static_cast<unsigned char>(shape[i]);
    if (!ok) {
      return false;
    }
  }
  return true;
}

// The parts of a line that differ from run to run, each replaced by a name:
// times, ids, sign-in codes, and the commit and version of the build.
std::string Masked(std::string line) {
  static const std::pair<std::string_view, std::string_view> kShapes[] = {
      {"9999-99-99T99:99:99Z", "<time>"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "<id>"},
      {"AAAA-AAAA", "<code>"},
  };
  for (const auto& [shape, name] : kShapes) {
    for (std::size_t at = 0; at < line.size(); ++at) {
      if (HasShape(line, at, shape)) {
        line.replace(at, shape.size(), name);
      }
    }
  }
  for (std::string_view label : {"commit: ", "tarnwick version "}) {
    if (line.starts_with(label)) {
      line = std::string(label) + "<build>";
    }
  }
  return line;
}

// A credentials file of this program's format.
std::string Credentials(const std::string& access, const std::string& refresh,
                        const std::string& expires_at) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
         R"(","expires_at":")" + expires_at + R"(","token_type":"Bearer"})";
}

class Reference : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> labs;
    for (const char* lab : {"first-steps", "file-basics", "greeting-lab"}) {
      labs.push_back(kRoot + "/examples/labs/" + lab + ".json");
    }
    auto serve = [&](const std::string& mode, const std::string& log) {
      std::vector<std::string> args{mode,      "--poll-interval", "1", "--username", "ada",
                                    "--email", "ada@example.org"};
      args.insert(args.end(), labs.begin(), labs.end());
      auto s = std::make_unique<ServiceProcess>(args, logs_.Join(log));
      EXPECT_FALSE(s->url().empty()) << s->error();
      return s;
    };
    service_ = serve("--auto-approve", "service.log");
    denying_ = serve("--auto-deny", "denying.log");
  }

  // How each labelled block's fresh machine is prepared, and the service it
  // talks to.
  struct Setup {
    std::function<void(DocMachine&)> prepare;
    bool denying = false;
  };
  std::map<std::string, Setup> Setups() {
    const std::string creds = "home/.config/tarnwick/credentials.json";
    return {
        {"not signed in", {[](DocMachine&) {}}},
        {"signed in", {[=](DocMachine& m) {
           m.dir().WriteFile(creds, Credentials("twa_1", "twr_1", "2099-01-01T00:00:00Z"), 0600);
         }}},
        {"sign-in expired, no refresh token", {[=](DocMachine& m) {
           m.dir().WriteFile(creds, Credentials("twa_old", "", "2026-01-01T00:00:00Z"), 0600);
         }}},
        {"sign-in refused by the service", {[=](DocMachine& m) {
           m.dir().WriteFile(
               creds, Credentials("twa_revoked", "twr_revoked", "2099-01-01T00:00:00Z"), 0600);
         }}},
        {"sign-in denied", {[](DocMachine&) {}, true}},
        {"lab token but no session file", {[](DocMachine& m) {
           m.dir().WriteFile("home/.tarnwick/lab/session.token", "lt_1", 0600);
         }}},
    };
  }

  // A machine as a learner's on Linux: no APPDATA, so the sign-in lives
  // under ~/.config.
  static std::unique_ptr<DocMachine> Machine() {
    auto m = std::make_unique<DocMachine>();
    m->Set("APPDATA", std::nullopt);
    return m;
  }

  // Runs every example of `block` on `machine` and holds the outcome against
  // the block.
  void Try(const Block& block, const DocMachine& machine, const std::string& url) {
    for (const auto& e : Examples(block)) {
      ProgramResult r = machine.Shell(e.command, url);
      EXPECT_EQ(r.exit_code, e.exit_code) << "$ " << e.command << "\n" << r.out << r.err;
      if (e.shown.empty()) {
        continue;
      }
      std::vector<std::string> printed, shown;
      for (const auto& line : Lines(r.out + r.err)) {
        printed.push_back(Masked(line));
      }
      for (const auto& line : e.shown) {
        shown.push_back(Masked(Replace(Replace(line, kDocURL, url), kDocHome, machine.home())));
      }
      EXPECT_EQ(printed, shown) << "$ " << e.command << "\n" << r.out << r.err;
    }
  }

  TempDir logs_;
  std::unique_ptr<ServiceProcess> service_, denying_;
};

TEST_F(Reference, EveryExampleEndsAndPrintsAsShown) {
  ASSERT_FALSE(service_->url().empty());
  ASSERT_FALSE(denying_->url().empty());
  auto setups = Setups();
  auto learner = Machine();
  bool any = false;
  for (const auto& block : Blocks(ReadWholeFile(kRoot + "/docs/reference.md"))) {
    if (block.lang != "console") {
      continue;
    }
    any = true;
    if (block.label.empty()) {
      Try(block, *learner, service_->url());
      continue;
    }
    auto setup = setups.find(block.label);
    if (setup == setups.end()) {
      ADD_FAILURE() << "no setup named \"" << block.label << "\" for:\n" << block.text;
      continue;
    }
    auto fresh = Machine();
    setup->second.prepare(*fresh);
    Try(block, *fresh, setup->second.denying ? denying_->url() : service_->url());
  }
  EXPECT_TRUE(any) << "the reference has no console examples";
}

// The manual page's examples are among the reference's, so that they are
// tried too.
TEST(ReferenceAndManual, TheManualPagesExamplesAreTheReferences) {
  std::vector<std::string> commands;
  for (const auto& block : Blocks(ReadWholeFile(kRoot + "/docs/reference.md"))) {
    if (block.lang == "console") {
      for (const auto& e : Examples(block)) {
        commands.emplace_back(TrimSpace(e.command.substr(0, e.command.find(" #"))));
      }
    }
  }
  std::string page = ReadWholeFile(kRoot + "/man/tarnwick.1");
  std::string examples = page.substr(page.find(".SH EXAMPLES"));
  examples = examples.substr(0, examples.find("\n.SH ", 1));
  bool any = false;
  for (const auto& line : Lines(Replace(examples, "\\-", "-"))) {
    if (line.starts_with("tarnwick ")) {
      any = true;
      EXPECT_NE(std::find(commands.begin(), commands.end(), line), commands.end())
          << "the manual page's example \"" << line << "\" is not one of the reference's";
    }
  }
  EXPECT_TRUE(any) << "no examples found in the manual page";
}

}  // namespace
}  // namespace tarnwick::testing
