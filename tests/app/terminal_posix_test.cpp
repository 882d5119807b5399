// What the program writes reaches a terminal with the control characters of
// service, script and user text shown as escapes, and a pipe byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lab_env.h"

namespace tarnwick::app {
namespace {

using std::chrono::milliseconds;
using testing::CheckersJSON;
using testing::LabMachine;
using testing::LabService;
using testing::RunTarnwick;
using testing::Task;
using Setup = LabMachine::Setup;

struct TerminalRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error, as the terminal got them
};

// Runs the built program with both output streams on a pseudo-terminal in
// raw mode (no line-end translation), HOME set to `home`, TERM "dumb" and
// the colour variables unset, then `env` ("NAME=value") added; TERM from
// `env` replaces "dumb".
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& home,
                          const std::vector<std::string>& env = {}) {
  testing::RunOptions options;
  options.output_terminal = true;
  // No status line while the scripts run: these tests read what the command
  // prints, which a dumb terminal gets without it.
  options.env = {{"HOME", home},
                 {"LAB_SESSION_TOKEN", std::nullopt},
                 {"TERM", "dumb"},
                 {"NO_COLOR", std::nullopt},
                 {"CLICOLOR_FORCE", std::nullopt},
                 {"CLICOLOR", std::nullopt}};
  for (const std::string& kv : env) {
    auto eq = kv.find('=');
    options.env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  testing::ProgramResult r = RunTarnwick(args, options);
  return {r.exit_code, r.out};
}

const std::string kCode = "T\x1b]0;PWNED\x07";
const std::string kScript = "printf 'boom\\033[2J\\rX\\x9b'; exit 1";

class TerminalOutput : public ::testing::Test {
 protected:
  TerminalOutput() {
    machine.Prepare(Setup::kReady);
    LabService::Get().Reset({200, CheckersJSON("s-1", {Task(kCode, kScript)})});
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--api-url", LabService::Get().url()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  LabMachine machine;
};

TEST_F(TerminalOutput, ControlCharactersShowAsEscapesOnATerminal) {
  auto run = RunOnTerminal(Args({"check", "--sync=false"}), machine.dir.Join("home"));
  EXPECT_EQ(run.exit_code, 0);
  std::string out = testing::MaskTimestamps(run.output);
  EXPECT_EQ(out,
            "Check result\n"
            "Timestamp: {ts}\n"
            "Checks:\n"
            "- T\\x1b]0;PWNED\\x07: FAIL\n"
            "Summary: 0/1 passed\n"
            "Errors:\n"
            "- T\\x1b]0;PWNED\\x07: boom\\x1b[2J\\x0dX\\x9b\n");

  // The user's words on standard error too.
  auto err = RunOnTerminal(Args({"check", "--task", "Z\x1b[31m"}), machine.dir.Join("home"));
  EXPECT_EQ(err.exit_code, 3);
  EXPECT_EQ(err.output,
            "requested task code(s) not found: Z\\x1b[31m\n"
            "hint: the task codes of this lab session are: T\\x1b]0;PWNED\\x07\n");
}

TEST_F(TerminalOutput, PipesGetEveryByteAsBefore) {
  auto run =
      RunTarnwick(Args({"check", "--sync=false"}), {machine.ChildEnv(), "", milliseconds(60000)});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(testing::MaskTimestamps(run.out),
            "Check result\n"
            "Timestamp: {ts}\n"
            "Checks:\n"
            "- " +
                kCode +
                ": FAIL\n"
                "Summary: 0/1 passed\n"
                "Errors:\n"
                "- " +
                kCode + ": boom\x1b[2J\rX\x9b\n");

  auto err = RunTarnwick(Args({"check", "--task", "Z\x1b[31m"}),
                         {machine.ChildEnv(), "", milliseconds(60000)});
  EXPECT_EQ(err.exit_code, 3);
  EXPECT_EQ(err.err, "requested task code(s) not found: Z\x1b[31m\n");
}

// Two tasks, one passing and one failing with a message of two lines.
class ColouredReport : public ::testing::Test {
 protected:
  ColouredReport() {
    machine.Prepare(Setup::kReady);
    LabService::Get().Reset(
        {200, CheckersJSON("s-1",
                           {Task("a-ok", "exit 0"), Task("b-bad", "printf 'one\\ntwo'; exit 1")})});
  }
  std::vector<std::string> Args() const {
    return {"--api-url", LabService::Get().url(), "check", "--sync=false"};
  }
  LabMachine machine;
};

TEST_F(ColouredReport, StatusWordsInColourAndMessagesUnderTheirTask) {
  const std::string plain =
      "Check result\n"
      "Timestamp: {ts}\n"
      "Checks:\n"
      "- a-ok: PASS\n"
      "- b-bad: FAIL\n"
      "Summary: 1/2 passed\n"
      "Errors:\n"
      "- b-bad: one\n"
      "  two\n";
  const std::string coloured =
      "Check result\n"
      "Timestamp: {ts}\n"
      "Checks:\n"
      "- a-ok: \x1b[32mPASS\x1b[0m\n"
      "- b-bad: \x1b[31mFAIL\x1b[0m\n"
      "Summary: 1/2 passed\n"
      "Errors:\n"
      "- b-bad: one\n"
      "  two\n";
  struct Case {
    std::vector<std::string> env;
    const std::string& want;
  };
  // TERM is "dumb" unless a case sets it, which keeps the status line away.
  const Case cases[] = {
      {{}, plain},
      {{"CLICOLOR_FORCE=1"}, coloured},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, plain},
      {{"CLICOLOR_FORCE=0"}, plain},
      {{"CLICOLOR_FORCE=1", "NO_COLOR="}, coloured},
      {{"CLICOLOR_FORCE=1", "CLICOLOR=0"}, coloured},
      {{"CLICOLOR_FORCE=1", "CLICOLOR=1"}, coloured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    auto run = RunOnTerminal(Args(), machine.dir.Join("home"), c.env);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(testing::MaskTimestamps(run.output), c.want);
  }

  // An ordinary terminal gets colour without being asked.
  auto run = RunOnTerminal(Args(), machine.dir.Join("home"), {"TERM=xterm"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("- a-ok: \x1b[32mPASS\x1b[0m\n"), std::string::npos) << run.output;
  // CLICOLOR=0 turns it off as NO_COLOR does; any other value leaves it on.
  auto off = RunOnTerminal(Args(), machine.dir.Join("home"), {"TERM=xterm", "CLICOLOR=0"});
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_NE(off.output.find("- a-ok: PASS\n"), std::string::npos) << off.output;
  EXPECT_EQ(off.output.find("\x1b[3"), std::string::npos) << off.output;
  auto on = RunOnTerminal(Args(), machine.dir.Join("home"), {"TERM=xterm", "CLICOLOR=1"});
  EXPECT_NE(on.output.find("- a-ok: \x1b[32mPASS\x1b[0m\n"), std::string::npos) << on.output;
}

TEST_F(ColouredReport, DoctorLevelsInColour) {
  std::vector<std::string> args = {"--api-url", LabService::Get().url(), "doctor"};
  auto run = RunOnTerminal(args, machine.dir.Join("home"), {"TERM=xterm"});
  EXPECT_NE(run.output.find("\x1b[32mok\x1b[0m   version: tarnwick "), std::string::npos)
      << run.output;
  auto plain = RunOnTerminal(args, machine.dir.Join("home"), {"TERM=xterm", "NO_COLOR=1"});
  EXPECT_NE(plain.output.find("ok   version: tarnwick "), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output;
}

TEST_F(ColouredReport, PipesGetThePlainReportEvenWhenColourIsForced) {
  auto env = machine.ChildEnv();
  env["CLICOLOR_FORCE"] = "1";
  env["TERM"] = "xterm";
  auto run = RunTarnwick(Args(), {env, "", milliseconds(60000)});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(testing::MaskTimestamps(run.out),
            "Check result\n"
            "Timestamp: {ts}\n"
            "Checks:\n"
            "- a-ok: PASS\n"
            "- b-bad: FAIL\n"
            "Summary: 1/2 passed\n"
            "Errors:\n"
            "- b-bad: one\n"
            "two\n");
}

}  // namespace
}  // namespace tarnwick::app
