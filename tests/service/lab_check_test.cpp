// What `tarnwick-lab-service --check` warns about: scripts that a learner's
// tarnwick cannot start for the length of the command line, and labs whose
// time limits do not fit in one `tarnwick check`.
#include "service/lab_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/task_checker_runtime.h"
#include "base/context.h"
#include "base/json.h"
#include "platform/os.h"
#include "support/temp_dir.h"

namespace tarnwick::service {
namespace {

using testing::TempDir;

// A task with `scripts` (JSON object text) and `seconds` as its limit.
std::string Task(const std::string& code, const std::string& scripts, int seconds = 5) {
  return R"({"code":")" + code + R"(","timeout_seconds":)" + std::to_string(seconds) +
         R"(,"scripts":)" + scripts + "}";
}

std::string Lab(const std::vector<std::string>& tasks) {
  std::string list;
  for (const auto& t : tasks) {
    list += (list.empty() ? "" : ",") + t;
  }
  return R"({"id":"lab-1","slug":"lab-1","title":"One","tasks":[)" + list + "]}";
}

// A JSON text holding `text`.
std::string JsonText(const std::string& text) {
  return json::QuoteString(text);
}

std::string Repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

struct Checked {
  int code;
  std::string out, err;
};

Checked Check(const TempDir& dir, const std::string& lab, bool strict) {
  std::string path = dir.WriteFile("lab.json", lab);
  StringWriter out, err;
  int code = CheckLabFiles({path}, strict, out, err);
  return {code, out.str(), err.str()};
}

TEST(LabCheck, WarnsOfScriptsTooLongForACommandLineAndOfTooMuchTime) {
  TempDir dir;
  const std::string prefix =
      "tarnwick-lab-service: warning: lab file " + dir.Join("lab.json") + ": ";
  const std::string win = R"("windows":"exit 0")";
  auto too_long = [&](const std::string& code, const std::string& os, const std::string& figures) {
    return prefix + "tasks[0] (" + code + "): the script is too long for the command line on " +
           os + ": " + figures + ", where `tarnwick check` fails the task\n";
  };
  struct Case {
    const char* name;
    std::string lab;
    std::string warnings;
  };
  const Case cases[] = {
      // linux: one argument of at most 32 pages of 4 KiB less its NUL; the
      // blank space around a script is dropped before it runs.
      {"200 KiB linux script",
       Lab({Task("BIG", "{\"linux\":" + JsonText(Repeat("x", 200 * 1024)) + "," + win + "}")}),
       too_long("BIG", "linux", "204800 bytes, limit 131071")},
      {"linux script at the limit",
       Lab({Task("EDGE",
                 "{\"linux\":" + JsonText("\n " + Repeat("x", 131071) + " \n") + "," + win + "}")}),
       ""},
      {"linux script one byte over",
       Lab({Task("OVER", "{\"linux\":" + JsonText(Repeat("x", 131072)) + "," + win + "}")}),
       too_long("OVER", "linux", "131072 bytes, limit 131071")},
      // darwin: all arguments together, each with its NUL and pointer, within
      // 1 MiB; its own script, or the linux one.
      {"darwin script over 1 MiB",
       Lab({Task("MAC", R"({"linux":"true","darwin":)" + JsonText(Repeat("x", 1 << 20)) + "," +
                            win + "}")}),
       too_long("MAC", "darwin", "1048609 bytes, limit 1048576")},
      {"linux script over 1 MiB, run on darwin too",
       Lab({Task("BOTH", "{\"linux\":" + JsonText(Repeat("x", 1 << 20)) + "," + win + "}")}),
       too_long("BOTH", "linux", "1048576 bytes, limit 131071") +
           too_long("BOTH", "darwin", "1048609 bytes, limit 1048576")},
      // windows: the whole PowerShell command line in UTF-16 units: the
      // program's 57 and its options' 61 characters, then the script,
      // quoted where it must be.
      {"40,000 characters for windows",
       Lab({Task("WIN", R"({"linux":"true","windows":)" + JsonText(Repeat("x", 40000)) + "}")}),
       too_long("WIN", "windows", "40118 characters, limit 32766")},
      {"windows script that fits",
       Lab({Task("FITS", R"({"linux":"true","windows":)" + JsonText(Repeat("x", 32648)) + "}")}),
       ""},
      {"quotes are escaped",
       Lab({Task("QUOTES", R"({"linux":"true","windows":)" + JsonText(Repeat("\"", 17000)) + "}")}),
       too_long("QUOTES", "windows", "34120 characters, limit 32766")},
      {"characters beyond the BMP take two units",
       Lab({Task("WIDE",
                 R"({"linux":"true","windows":)" + JsonText(Repeat("\U0001F600", 16400)) + "}")}),
       too_long("WIDE", "windows", "32918 characters, limit 32766")},
      // A whole check has 120 seconds.
      {"time limits of 150 seconds",
       Lab({Task("A", "{\"linux\":\"true\"," + win + "}", 50),
            Task("B", "{\"linux\":\"true\"," + win + "}", 50),
            Task("C", "{\"linux\":\"true\"," + win + "}", 50)}),
       prefix + "the time limits of its tasks add up to 150 seconds, more than the 120 seconds "
                "that a whole `tarnwick check` may take\n"},
      {"time limits of 120 seconds",
       Lab({Task("A", "{\"linux\":\"true\"," + win + "}", 60),
            Task("B", "{\"linux\":\"true\"," + win + "}", 60)}),
       ""},
  };
  for (const auto& c : cases) {
    Checked plain = Check(dir, c.lab, false);
    EXPECT_EQ(plain.code, 0) << c.name;
    EXPECT_EQ(plain.err, c.warnings) << c.name;
    Checked strict = Check(dir, c.lab, true);
    EXPECT_EQ(strict.code, c.warnings.empty() ? 0 : 1) << c.name;
    EXPECT_TRUE(strict.err.starts_with(c.warnings)) << c.name << ": " << strict.err;
  }
}

// The limit the service warns about is the one tarnwick refuses a script at
// on this system.
TEST(LabCheck, LinuxLimitIsWhereTarnwickRefusesTheScript) {
  if (platform::kRuntimeOS != "linux") {
    GTEST_SKIP() << "tarnwick runs linux scripts on linux only";
  }
  Context ctx = Context::Background();
  auto refused = app::runScriptWithOS(ctx, "linux", Repeat("x", 204800), 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "script is too long for the command line: 204800 bytes, limit 131071");
  auto started = app::runScriptWithOS(ctx, "linux", "#" + Repeat("x", 131070), 5);
  EXPECT_TRUE(started) << started.error().message();
}

}  // namespace
}  // namespace tarnwick::service
