#include "platform/search_path_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "base/context.h"
#include "platform/browser.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Makes `dir` the working directory until it goes out of scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) != nullptr) {
      old_ = buf;
    }
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~ScopedCwd() {
    if (!old_.empty()) {
      EXPECT_EQ(::chdir(old_.c_str()), 0) << old_;
    }
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// The programs the cases look for, in a fresh directory T that is also the
// working directory:
//   T/bin/tool     executable      T/bin/plain    not executable
//   T/other/plain  executable      T/dir/tool/    a directory
//   T/here, T/tool executable      T/rel/there    executable
class FindProgramTest : public ::testing::Test {
 protected:
  FindProgramTest() : cwd_(tmp_.path()) {
    tmp_.WriteFile("bin/tool", "#!/bin/sh\n", 0755);
    tmp_.WriteFile("bin/plain", "#!/bin/sh\n", 0644);
    tmp_.WriteFile("other/plain", "#!/bin/sh\n", 0755);
    tmp_.WriteFile("dir/tool/x", "", 0644);
    ::chmod(tmp_.Join("dir/tool").c_str(), 0755);
    tmp_.WriteFile("here", "#!/bin/sh\n", 0755);
    tmp_.WriteFile("tool", "#!/bin/sh\n", 0755);
    tmp_.WriteFile("rel/there", "#!/bin/sh\n", 0755);
  }

  // `s` with every "T" that starts it or follows a ':' replaced by the
  // temporary directory.
  std::string Expand(const std::string& s) const {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == 'T' && (i == 0 || s[i - 1] == ':')) {
        out += tmp_.path();
      } else {
        out += s[i];
      }
    }
    return out;
  }

  TempDir tmp_;
  ScopedCwd cwd_;
};

struct LookupCase {
  std::string name;
  std::string path;  // PATH, "T" standing for the temporary directory
  std::string program;
  std::optional<std::string> want;  // "T" likewise
};

const LookupCase kLookups[] = {
    {"executable in an absolute entry", "T/bin", "tool", "T/bin/tool"},
    {"file that is not executable is passed over", "T/bin:T/other", "plain", "T/other/plain"},
    {"directory named like the program is passed over", "T/dir:T/bin", "tool", "T/bin/tool"},
    {"first entry wins", "T/bin:T/other", "tool", "T/bin/tool"},
    {"trailing slash in an entry", "T/bin/", "tool", "T/bin//tool"},
    {"nothing found", "T/bin:T/other", "nope", std::nullopt},
    {"relative entry is not searched", "rel:T/bin", "there", std::nullopt},
    {"dot entry is not searched", ".:T/bin", "here", std::nullopt},
    {"empty entry first is not searched", ":T/bin", "here", std::nullopt},
    {"empty entry last is not searched", "T/bin:", "here", std::nullopt},
    {"empty entry between is not searched", "T/other::T/bin", "here", std::nullopt},
    {"working directory does not shadow PATH", ":.:T/bin", "tool", "T/bin/tool"},
    {"name with a slash is taken as it is", "T/bin", "./here", "./here"},
    {"absolute name is taken as it is, found or not", "T/bin", "/no/such/tool", "/no/such/tool"},
    {"empty name", "T/bin", "", std::nullopt},
    {"empty PATH", "", "tool", std::nullopt},
};

TEST_F(FindProgramTest, LooksInAbsoluteEntriesOnly) {
  for (const LookupCase& c : kLookups) {
    ScopedEnv path("PATH", Expand(c.path));
    std::optional<std::string> got = FindProgram(c.program);
    std::optional<std::string> want = c.want ? std::optional(Expand(*c.want)) : std::nullopt;
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(FindProgramTest, UnsetPathMeansTheSystemDefault) {
  ScopedEnv path("PATH", std::nullopt);
  std::optional<std::string> sh = FindProgram("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->starts_with('/')) << *sh;
  EXPECT_EQ(FindProgram("here"), std::nullopt);
}

// The launchers use the lookup: a program in the working directory, named
// through a relative PATH entry, is started by neither.
TEST_F(FindProgramTest, LaunchersDoNotStartWhatOnlyARelativeEntryHolds) {
  ScopedEnv path("PATH", ".:rel");
  CapturedRun run = RunCaptured({"here"}, Context::Background());
  EXPECT_FALSE(run.started);
  run = RunCaptured({"there"}, Context::Background());
  EXPECT_FALSE(run.started);

  auto detached = StartDetached({"here"});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(), "exec: \"here\": executable file not found in $PATH");
}

}  // namespace
}  // namespace tarnwick::platform
