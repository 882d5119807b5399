#include "cli/explorer_note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/run_binary.h"

namespace tarnwick::cli {
namespace {

TEST(ExplorerNoteTest, OnlyWithoutArgumentsAndAloneOnTheConsole) {
  EXPECT_TRUE(ShowExplorerNote({}, true));
  EXPECT_FALSE(ShowExplorerNote({}, false));
  EXPECT_FALSE(ShowExplorerNote({"login"}, true));
  // An empty word is an argument: a script passed it.
  EXPECT_FALSE(ShowExplorerNote({""}, true));
}

TEST(ExplorerNoteTest, SaysWhatToDoInThreeLinesAndAsksForAKey) {
  std::string note(kExplorerNote);
  ASSERT_TRUE(note.ends_with("\nPress any key to close this window.\n"));
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 4);
  EXPECT_NE(note.find("command-line program"), std::string::npos);
  EXPECT_NE(note.find("powershell"), std::string::npos);
  EXPECT_NE(note.find(".\\tarnwick.exe login"), std::string::npos);
}

// A test process shares its console (or terminal) with the runner that
// started it, and a child with pipes for its streams shares its parent's: the
// program without arguments shows the usage and exits at once.
TEST(ExplorerNoteTest, NotAloneWhenStartedByAnotherProgram) {
  EXPECT_FALSE(platform::AloneOnConsole());
  testing::ProgramResult run = testing::RunTarnwick({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
            "commands: login, start, whoami, check, submit, auth status, version\n");
}

}  // namespace
}  // namespace tarnwick::cli
