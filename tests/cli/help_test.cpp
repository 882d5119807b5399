// `tarnwick help [COMMAND]`: the commands with their summaries, a command's
// options in the documented form, an example; on any output, exit code 0.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "base/io.h"
#include "base/options.h"
#include "support/run_binary.h"

namespace tarnwick::testing {
namespace {

// The command as the usage lines name it.
std::string NameOf(const app::Command& c) {
  return c.subcommand.empty() ? std::string(c.word)
                              : std::string(c.word) + " " + std::string(c.subcommand);
}

// The options that the command defines.
std::vector<OptionSet::Entry> OptionsOf(const app::Command& c) {
  StringWriter unused;
  OptionSet set("", unused);
  if (c.options != nullptr) {
    c.options(set);
  }
  return set.Entries();
}

TEST(Help, ListsEveryCommandWithItsSummary) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, std::vector<std::string>{"help", "--help"}}) {
    ProgramResult r = RunTarnwick(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    for (const app::Command& c : app::kCommands) {
      // Another word for a command is not listed on its own.
      if (c.same_as.empty()) {
        EXPECT_NE(r.out.find("\n  " + NameOf(c) + " "), std::string::npos) << NameOf(c) << "\n"
                                                                           << r.out;
      } else {
        EXPECT_EQ(r.out.find("\n  " + NameOf(c) + " "), std::string::npos) << r.out;
      }
      EXPECT_NE(r.out.find(std::string(c.summary) + "\n"), std::string::npos) << NameOf(c);
    }
    // Commands that share a word stand together, each once.
    EXPECT_NE(r.out.find("\n  auth status "), std::string::npos) << r.out;
    const std::size_t status = r.out.find("\n  auth status ");
    const std::size_t logout = r.out.find("\n  auth logout ");
    EXPECT_EQ(r.out.find('\n', status + 1), logout) << r.out;
    EXPECT_EQ(r.out.find("\n  auth logout ", logout + 1), std::string::npos) << r.out;
    // The global options in a learner's words, not the usage block's.
    EXPECT_NE(r.out.find("  --api-url URL   the address of the lab service"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Tarnwick API URL"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dev only"), std::string::npos) << r.out;
    for (std::string_view more : {"  version ", "  help ", "  --api-url URL ", "  --insecure ",
                                  "usage: tarnwick [--api-url URL] [--insecure] [--version] "
                                  "<command>\n",
                                  "Example:\n  tarnwick help start\n"}) {
      EXPECT_NE(r.out.find(more), std::string::npos) << more << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("__complete"), std::string::npos);
  }
}

TEST(Help, ShowsACommandsOptionsAndExample) {
  for (const app::Command& c : app::kCommands) {
    std::vector<std::string> args{"help", std::string(c.word)};
    if (!c.subcommand.empty()) {
      args.emplace_back(c.subcommand);
    }
    ProgramResult r = RunTarnwick(args);
    EXPECT_EQ(r.exit_code, 0) << c.word;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("tarnwick " + NameOf(c) + ": " + std::string(c.summary) + "\n", 0), 0)
        << r.out;
    EXPECT_NE(r.out.find("Example:\n  " + std::string(c.example) + "\n"), std::string::npos)
        << r.out;
    for (const OptionSet::Entry& e : OptionsOf(c)) {
      EXPECT_NE(r.out.find("  --" + e.name + (e.takes_value ? " " : "   ")), std::string::npos)
          << e.name << "\n"
          << r.out;
      EXPECT_NE(r.out.find(e.help), std::string::npos) << e.name;
    }
  }
  ProgramResult start = RunTarnwick({"help", "start"});
  EXPECT_NE(start.out.find("  --mode local|remote   lab mode: local|remote (default \"local\")\n"),
            std::string::npos)
      << start.out;
  EXPECT_EQ(RunTarnwick({"help", "auth"}).out, RunTarnwick({"help", "auth", "status"}).out);
  // A command without options says so, and the two words for signing out
  // name each other.
  ProgramResult logout = RunTarnwick({"help", "logout"});
  EXPECT_NE(logout.out.find("\nNo options.\n"), std::string::npos) << logout.out;
  EXPECT_NE(logout.out.find("\"tarnwick auth logout\" does the same.\n"), std::string::npos)
      << logout.out;
  ProgramResult auth_logout = RunTarnwick({"help", "auth", "logout"});
  EXPECT_NE(auth_logout.out.find("\"tarnwick logout\" does the same.\n"), std::string::npos)
      << auth_logout.out;
}

TEST(Help, UnknownCommandFails) {
  for (std::string word : {"logni", "__complete", "Start"}) {
    ProgramResult r = RunTarnwick({"help", word});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no command \"" + word + "\"; \"tarnwick help\" lists them\n");
  }
}

}  // namespace
}  // namespace tarnwick::testing
