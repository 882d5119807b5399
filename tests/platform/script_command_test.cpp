// How a check script is started on each system, on every system: the shell
// and its arguments, and where each system's command line ends.

#include "platform/script_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

using Command = std::vector<std::string>;

TEST(ScriptShell, EachSystemRunsTheScriptAsTheShellsLastArgument) {
  const std::string script = "echo \"a b\"; exit 3";
  const Command power_shell{
      "powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
      "-Command",   script};
  const Command bash{"bash", "-c", script};
  struct Case {
    const char* os;
    Command want;
  };
  for (const Case& c : {Case{"windows", power_shell}, Case{"linux", bash}, Case{"darwin", bash},
                        Case{"freebsd", bash}, Case{"", bash}}) {
    EXPECT_EQ(ScriptShellFor(c.os).Command(script), c.want) << c.os;
  }
  // Only PowerShell is asked for its version and execution policy, and
  // without -ExecutionPolicy, which would change the answer.
  EXPECT_TRUE(ScriptShellFor("linux").ProbeCommand().empty());
  Command probe = ScriptShellFor("windows").ProbeCommand();
  ASSERT_FALSE(probe.empty());
  EXPECT_EQ(probe[0], "powershell");
  EXPECT_EQ(std::count(probe.begin(), probe.end(), "-ExecutionPolicy"), 0);
}

// The limits at their edges; the script is trimmed first, as the task
// runner trims it.
TEST(ScriptShell, CommandLineExcessOnEachSystem) {
  struct Case {
    const char* os;
    std::string script;
    std::optional<std::size_t> length;  // nullopt: it fits
    std::size_t limit;
    std::string unit;
  };
  // darwin: "bash", "-c" and the script, each with its NUL and an 8-byte
  // pointer, within 1 MiB.
  const std::size_t darwin_fits = (std::size_t{1} << 20) - (5 + 8) - (3 + 8) - (1 + 8);
  const Case cases[] = {
      {"linux", std::string(131071, 'x'), std::nullopt, 0, ""},
      {"linux", "  \n" + std::string(131071, 'x') + "\n", std::nullopt, 0, ""},
      {"linux", std::string(131072, 'x'), 131072, 131071, "bytes"},
      {"darwin", std::string(darwin_fits, 'x'), std::nullopt, 0, ""},
      {"darwin", std::string(darwin_fits + 1, 'x'), 1048577, 1048576, "bytes"},
      // The program's path (57), " -NoProfile -NonInteractive -ExecutionPolicy
      // Bypass -Command " (61) and the script, unquoted while it has no blank.
      {"windows", std::string(32766 - 57 - 61, 'x'), std::nullopt, 0, ""},
      {"windows", std::string(32766 - 57 - 61 + 1, 'x'), 32767, 32766, "characters"},
  };
  for (const Case& c : cases) {
    auto excess = ScriptCommandExcessOn(c.os, c.script);
    ASSERT_EQ(excess.has_value(), c.length.has_value()) << c.os << " " << c.script.size();
    if (excess) {
      EXPECT_EQ(excess->length, *c.length) << c.os;
      EXPECT_EQ(excess->limit, c.limit) << c.os;
      EXPECT_EQ(excess->unit, c.unit) << c.os;
    }
  }
}

}  // namespace
}  // namespace tarnwick::platform
