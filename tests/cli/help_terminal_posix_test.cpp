// --help on a terminal shows the help of the program or of the command, with
// the exit code of the usage block it replaces; on a pipe every byte is as
// before.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/build_info.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

struct TerminalRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error, as the terminal got them
};

// Runs the built program with both output streams on a pseudo-terminal in
// raw mode (no line-end translation), HOME and APPDATA in `home`.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& home) {
  RunOptions options;
  options.output_terminal = true;
  options.env = {{"HOME", home},
                 {"APPDATA", home},
                 {"LAB_API_URL", std::nullopt},
                 {"LAB_SESSION_TOKEN", std::nullopt}};
  ProgramResult r = RunTarnwick(args, options);
  return {r.exit_code, r.out};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HelpOnTerminal, GlobalHelpShowsTheCommands) {
  TempDir home;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"--insecure", "-help", "whoami"}}) {
    TerminalRun run = RunOnTerminal(args, home.path());
    EXPECT_EQ(run.exit_code, 1);
    for (const app::Command& c : app::kCommands) {
      EXPECT_TRUE(Has(run.output, std::string(c.summary) + "\n")) << c.word << "\n" << run.output;
    }
    EXPECT_TRUE(Has(run.output, "  --api-url URL ")) << run.output;
    EXPECT_TRUE(Has(run.output, "Example:\n  tarnwick help start\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "Usage of tarnwick")) << run.output;
    EXPECT_FALSE(Has(run.output, "flag: help requested")) << run.output;
  }
}

TEST(HelpOnTerminal, CommandHelpShowsItsOptionsAndExample) {
  TempDir home;
  for (const app::Command& c : app::kCommands) {
    std::vector<std::string> args{std::string(c.word)};
    if (!c.subcommand.empty()) {
      args.emplace_back(c.subcommand);
    }
    args.emplace_back("--help");
    TerminalRun run = RunOnTerminal(args, home.path());
    EXPECT_EQ(run.exit_code, 1) << c.word;
    EXPECT_TRUE(Has(run.output, std::string(c.summary) + "\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Example:\n  " + std::string(c.example) + "\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "Usage of ")) << run.output;
    EXPECT_FALSE(Has(run.output, "flag: help requested")) << run.output;
    // The same text as `help COMMAND` writes, which exits 0.
    std::vector<std::string> help_args{"help", std::string(c.word)};
    if (!c.subcommand.empty()) {
      help_args.emplace_back(c.subcommand);
    }
    TerminalRun help = RunOnTerminal(help_args, home.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output, run.output);
  }
  TerminalRun start = RunOnTerminal({"start", "-no-resume", "-h"}, home.path());
  EXPECT_TRUE(Has(start.output,
                  "  --mode local|remote   lab mode: local|remote (default \"local\")\n"
                  "  --no-resume           always create a new session\n"))
      << start.output;
  EXPECT_TRUE(Has(RunOnTerminal({"auth", "--help"}, home.path()).output, "No options.\n"));
  EXPECT_TRUE(Has(RunOnTerminal({"logout", "--help"}, home.path()).output, "No options.\n"));
}

// Where the command's own parse would not meet --help, nothing changes.
TEST(HelpOnTerminal, OnlyWhereTheParseMeetsHelp) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output_begins;
  };
  const Case cases[] = {
      // --help is the value of --mode, and no slug follows.
      {{"start", "--mode", "--help"},
       1,
       "usage: tarnwick start <lab-slug> [--mode local|remote]\n"},
      // A mistake before it is told in one line and a hint.
      {{"whoami", "--bogus", "--help"}, 1, "flag provided but not defined: -bogus\n"},
      {{"--bogus", "--help"}, 1, "flag provided but not defined: -bogus\n"},
      {{"auth", "status", "extra", "--help"}, 1, "usage: tarnwick auth status\n"},
      {{"version", "--help"}, 0, "tarnwick version " + std::string(build::kVersion) + "\n"},
  };
  for (const Case& c : cases) {
    TerminalRun run = RunOnTerminal(c.args, home.path());
    EXPECT_EQ(run.exit_code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.output.rfind(c.output_begins, 0), 0u) << ::testing::PrintToString(c.args) << "\n"
                                                        << run.output;
    EXPECT_FALSE(Has(run.output, "Usage of ")) << run.output;
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"whoami", "--bogus", "--help"},
                                        std::vector<std::string>{"--bogus", "--help"}}) {
    TerminalRun run = RunOnTerminal(args, home.path());
    EXPECT_TRUE(Has(run.output, "hint: ")) << run.output;
    EXPECT_EQ(run.output.find("flag provided", 1), std::string::npos) << run.output;
  }
}

TEST(HelpOnTerminal, PipesGetTheUsageBlockAsBefore) {
  const std::string start_usage =
      "Usage of start:\n"
      "  -lab-id string\n"
      "    \tstart using explicit lab UUID\n"
      "  -mode string\n"
      "    \tlab mode: local|remote (default \"local\")\n"
      "  -no-resume\n"
      "    \talways create a new session\n"
      "flag: help requested\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"start", "--help"}, start_usage},
      {{"start", "-no-resume", "-h"}, start_usage},
      {{"auth", "status", "--help"}, "usage: tarnwick auth status\n"},
      {{"auth", "--help"}, "usage: tarnwick auth status\n"},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunTarnwick(c.args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  RunOptions env;
  env.env = {{"LAB_API_URL", "https://env.test"}};
  ProgramResult global = RunTarnwick({"--help"}, env);
  EXPECT_EQ(global.exit_code, 1);
  EXPECT_EQ(global.err,
            "Usage of tarnwick:\n"
            "  -api-url string\n"
            "    \tTarnwick API URL (default \"https://env.test\")\n"
            "  -insecure\n"
            "    \tskip TLS verification (dev only)\n"
            "  -version\n"
            "    \tshow version information\n"
            "flag: help requested\n");
}

}  // namespace
}  // namespace tarnwick::testing
