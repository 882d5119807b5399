#include "cli/explorer_note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/run_binary.h"

namespace tarnwick::cli {
namespace {

TEST(ExplorerNoteTest, OnlyWithoutArgumentsAloneOnTheConsoleAndReadingIt) {
  using platform::ConsoleFacts;
  const ConsoleFacts explorer{true, true, true, true};
  EXPECT_TRUE(ShowExplorerNote({}, explorer));
  // An empty word is an argument: a script passed it.
  EXPECT_FALSE(ShowExplorerNote({""}, explorer));
  EXPECT_FALSE(ShowExplorerNote({"login"}, explorer));
  // Started from a shell, which shares its console.
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{false, true, true, true}));
  // Started by a program without a console, with any stream redirected.
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{true, false, false, false}));
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{true, false, true, true}));
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{true, true, false, true}));
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{true, true, true, false}));
  // No console at all (and every system without consoles).
  EXPECT_FALSE(ShowExplorerNote({}, ConsoleFacts{}));
}

TEST(ExplorerNoteTest, SaysWhatToDoInThreeLinesAndAsksForAKey) {
  std::string note(kExplorerNote);
  ASSERT_TRUE(note.ends_with("\nPress any key to close this window.\n"));
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 4);
  EXPECT_NE(note.find("command-line program"), std::string::npos);
  EXPECT_NE(note.find("powershell"), std::string::npos);
  EXPECT_NE(note.find(".\\tarnwick.exe login"), std::string::npos);
}

// A program that starts tarnwick with its streams on pipes gets the usage at
// once, also when it has no console itself and the child is alone on a new
// one (as under Wine, started from a POSIX process).
TEST(ExplorerNoteTest, UsageWhenStartedByAnotherProgram) {
  testing::ProgramResult run = testing::RunTarnwick({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
            "commands: login, start, whoami, check, submit, auth status, version\n");
}

}  // namespace
}  // namespace tarnwick::cli
