/*
 * Checks how the lab token and session id are looked up and saved, using real files in a temporary
 * directory. The fixture points HOME and the fallback directory into it, so tests only place files
 * or change HOME before calling the resolvers. Across the lookup tests one rule recurs: a missing
 * file lets the search go on to the fallback, while a file that is empty, unreadable or malformed
 * ends it. The save tests cover refused arguments, file contents and modes, and reading back what
 * was saved.
 */
#include "auth/lab_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_dir.h"

namespace tarnwick::auth {
namespace {

using testing::TempDir;

// Saves and restores one environment variable.
class EnvVar {
 public:
  // Copies the value, because the pointer from getenv may not survive a later setenv. An unset
  // variable leaves old_ as nullopt, which is distinct from one set to an empty string.
  explicit EnvVar(std::string name) : name_(std::move(name)) {
    if (const char* v = ::getenv(name_.c_str())) {
      old_ = v;
    }
  }
  ~EnvVar() { Set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

  // nullopt removes the variable; an empty string leaves it set but blank. The tests need both
  // states, and the destructor relies on the difference to restore a variable that was unset
  // before.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME at <tmp>/home, the fallback directory at <tmp>/fallback, and no
// LAB_SESSION_TOKEN, unless a test says otherwise.
class LabContextTest : public ::testing::Test {
 protected:
  // The members have already saved the caller's values when this body runs, so overwriting the
  // variables here loses nothing.
  LabContextTest() {
    home_.Set(dir_.Join("home"));
    token_env_.Set(std::nullopt);
    SetLabFallbackDirForTesting(dir_.Join("fallback"));
  }
  // Runs before the members are destroyed, so the fallback setting is changed while the temporary
  // directory still exists.
  ~LabContextTest() override { SetLabFallbackDirForTesting(""); }

  // Writes `content` to `rel` under the temporary directory; nullopt writes
  // nothing, and "<dir>" makes a directory in the file's place.
  void Place(const std::string& rel, const std::optional<std::string>& content) {
    if (!content) {
      return;
    }
    // Writing a file inside `rel` is what creates `rel` as a directory. An empty string is not
    // special: it makes an empty file, unlike nullopt.
    if (*content == "<dir>") {
      dir_.WriteFile(rel + "/inside", "");
    } else {
      dir_.WriteFile(rel, *content);
    }
  }

  // Declared first so that it is destroyed last, after both variables have their old values back
  // and HOME no longer points into it.
  TempDir dir_;
  EnvVar home_{"HOME"};
  EnvVar token_env_{"LAB_SESSION_TOKEN"};
};

constexpr const char* kHomeToken = "home/.tarnwick/lab/session.token";
constexpr const char* kFallbackToken = "fallback/session.token";
constexpr const char* kHomeMeta = "home/.tarnwick/lab/meta.json";
constexpr const char* kFallbackMeta = "fallback/meta.json";

TEST_F(LabContextTest, PathsFollowTheHomeDirectory) {
  EXPECT_EQ(labBaseDir(), dir_.Join("home/.tarnwick/lab"));
  EXPECT_EQ(InjectedTokenPath(), dir_.Join(kHomeToken));
  EXPECT_EQ(MetaPath(), dir_.Join(kHomeMeta));

  // A HOME that is blank after trimming counts as no home. The paths must then be empty, not
  // relative ones such as ".tarnwick/lab" that would resolve against the working directory.
  for (const char* no_home : {"", " \t\n"}) {
    home_.Set(std::string(no_home));
    EXPECT_EQ(labBaseDir(), "") << "HOME=" << no_home;
    EXPECT_EQ(InjectedTokenPath(), "");
    EXPECT_EQ(MetaPath(), "");
  }
  home_.Set(std::nullopt);
  EXPECT_EQ(labBaseDir(), "");
}

// One lookup: what the environment and the two files hold, and the result. nullopt means unset or
// absent; an empty token with an empty source means nothing was found.
struct TokenCase {
  std::string name;
  std::optional<std::string> env;
  std::optional<std::string> home_file;
  std::optional<std::string> fallback_file;
  std::string token;
  std::string source;
  std::optional<std::string> home = std::nullopt;  // replaces HOME when set
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.name;
}

class ResolveTokenTest : public LabContextTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ResolveTokenTest, FindsTokenAndSource) {
  const auto& c = GetParam();
  token_env_.Set(c.env);
  // Changes only the variable. The home file is still placed under the original home, so a case
  // that replaces HOME also shows that this file is not read.
  if (c.home) {
    home_.Set(*c.home);
  }
  Place(kHomeToken, c.home_file);
  Place(kFallbackToken, c.fallback_file);
  InjectedToken got = ResolveInjectedLabToken();
  EXPECT_EQ(got.token, c.token);
  EXPECT_EQ(got.source, c.source);
}

// Order of precedence: environment, home file, fallback file. A blank variable is passed over, but
// a home file that exists decides the result even when blank: " \r\n" trims to an empty token and
// "lab-tok" in the fallback is not used.
INSTANTIATE_TEST_SUITE_P(
    Sources, ResolveTokenTest,
    ::testing::Values(
        TokenCase{"EnvTrimmedWinsOverFile", " \tenv-tok \n", "file-tok\n", std::nullopt, "env-tok",
                  "env"},
        TokenCase{"BlankEnvFallsBackToFile", "   ", "file-tok\n", std::nullopt, "file-tok", "file"},
        TokenCase{"FileWithCRLF", std::nullopt, "file-tok\r\n", std::nullopt, "file-tok", "file"},
        TokenCase{"FallbackWhenHomeHasNone", std::nullopt, std::nullopt, "  lab-tok\n", "lab-tok",
                  "file"},
        TokenCase{"EmptyHomeFileHidesFallback", std::nullopt, " \r\n", "lab-tok\n", "", ""},
        TokenCase{"DirectoryInPlaceOfHomeFile", std::nullopt, "<dir>", "lab-tok\n", "", ""},
        TokenCase{"NothingAnywhere", std::nullopt, std::nullopt, std::nullopt, "", ""},
        TokenCase{"NoHomeStillReadsFallback", std::nullopt, "home-tok", "lab-tok", "lab-tok",
                  "file", std::string("  ")}),
    [](const auto& p) { return p.param.name; });

struct MetaCase {
  std::string name;
  std::optional<std::string> home_file;
  std::optional<std::string> fallback_file;
  std::string id;     // expected id; empty when an error is expected
  std::string error;  // expected error text; "*" for any text
  // Separates an absent file from one that exists but cannot be used; only the case with no file
  // in either place sets it.
  bool not_exist = false;
};

void PrintTo(const MetaCase& c, std::ostream* os) {
  *os << c.name;
}

class ResolveMetaTest : public LabContextTest, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(ResolveMetaTest, ReadsSessionID) {
  const auto& c = GetParam();
  Place(kHomeMeta, c.home_file);
  Place(kFallbackMeta, c.fallback_file);
  auto got = ResolveLabSessionIDFromMeta();
  // An empty `error` marks a success case, which ends here; what follows is for failures only.
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.id);
    return;
  }
  ASSERT_FALSE(got.has_value()) << *got;
  if (c.error != "*") {
    EXPECT_EQ(got.error().message(), c.error);
  }
  EXPECT_FALSE(got.error().message().empty());
  EXPECT_EQ(got.error().IsNotExist(), c.not_exist) << got.error().message();
}

constexpr const char* kMissingID = "lab_session_id is missing in meta.json";

// Key case is ignored and the last match wins, so "a" under lab_session_id gives way to "b" under
// Lab_Session_ID. In NoKey the home file lacks the key, and the result is an error although the
// fallback holds "lab".
INSTANTIATE_TEST_SUITE_P(
    Files, ResolveMetaTest,
    ::testing::Values(
        MetaCase{"Plain", R"({"lab_session_id":"s-1"})", std::nullopt, "s-1", ""},
        MetaCase{"TrimmedAndExtraKeys", R"({"x":1,"lab_session_id":" s-1\r\n","y":[true]})",
                 std::nullopt, "s-1", ""},
        MetaCase{"CapitalisedKey", R"({"LAB_SESSION_ID":"S-2"})", std::nullopt, "S-2", ""},
        MetaCase{"LastKeyInAnyCaseWins", R"({"lab_session_id":"a","Lab_Session_ID":"b"})",
                 std::nullopt, "b", ""},
        MetaCase{"HomeBeforeFallback", R"({"lab_session_id":"home"})",
                 R"({"lab_session_id":"lab"})", "home", ""},
        MetaCase{"FallbackWhenHomeHasNone", std::nullopt, R"({"lab_session_id":"lab"})", "lab", ""},
        MetaCase{"BlankID", R"({"lab_session_id":"  "})", std::nullopt, "", kMissingID},
        MetaCase{"NullID", R"({"lab_session_id":null})", std::nullopt, "", kMissingID},
        MetaCase{"NoKey", R"({"session":"s-1"})", R"({"lab_session_id":"lab"})", "", kMissingID},
        MetaCase{"NullDocument", "null", std::nullopt, "", kMissingID},
        MetaCase{"EmptyFile", "", std::nullopt, "", "*"},
        MetaCase{"ByteOrderMark", "\xEF\xBB\xBF{\"lab_session_id\":\"s-1\"}", std::nullopt, "",
                 "*"},
        MetaCase{"NotAnObject", R"(["s-1"])", std::nullopt, "", "*"},
        MetaCase{"IDNotText", R"({"lab_session_id":12})", std::nullopt, "", "*"},
        MetaCase{"DirectoryInPlaceOfFile", "<dir>", R"({"lab_session_id":"lab"})", "", "*"},
        MetaCase{"NoFileAnywhere", std::nullopt, std::nullopt, "", "*", true}),
    [](const auto& p) { return p.param.name; });

TEST_F(LabContextTest, AccessDeniedStopsTheSearch) {
#ifdef _WIN32
  GTEST_SKIP() << "denies access with POSIX permission bits, which Windows does not have";
#else
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not deny access to root";
  }
  Place(kHomeMeta, R"({"lab_session_id":"home"})");
  Place(kHomeToken, "home-tok");
  Place(kFallbackMeta, R"({"lab_session_id":"lab"})");
  Place(kFallbackToken, "lab-tok");
  // With mode 0 on this parent directory, looking up anything below it fails with a permission
  // error, not with "no such file".
  std::string locked = dir_.Join("home/.tarnwick");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

  // Both lookups run before any assertion, since an ASSERT that returned early would leave the
  // directory locked.
  InjectedToken token = ResolveInjectedLabToken();
  auto id = ResolveLabSessionIDFromMeta();
  ::chmod(locked.c_str(), 0755);

  EXPECT_EQ(token.token, "");
  EXPECT_EQ(token.source, "");
  ASSERT_FALSE(id.has_value());
  EXPECT_FALSE(id.error().IsNotExist()) << id.error().message();
#endif
}

// The same with an error that root meets too: the lab directory is a link
// that points at itself.
TEST_F(LabContextTest, UnreadableHomePathStopsTheSearch) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a symbolic link loop, which Windows makes only with a privilege";
#else
  Place(kFallbackMeta, R"({"lab_session_id":"lab"})");
  Place(kFallbackToken, "lab-tok");
  // Creates home/.tarnwick, which must exist before the link can be made in it; the file itself is
  // not used.
  dir_.WriteFile("home/.tarnwick/placeholder", "");
  std::string loop = dir_.Join("home/.tarnwick/lab");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);

  InjectedToken token = ResolveInjectedLabToken();
  EXPECT_EQ(token.token, "");
  EXPECT_EQ(token.source, "");
  auto id = ResolveLabSessionIDFromMeta();
  ASSERT_FALSE(id.has_value());
  EXPECT_FALSE(id.error().IsNotExist()) << id.error().message();
  // The error must name the home path, which shows that the search stopped there and not at the
  // fallback.
  EXPECT_NE(id.error().message().find(dir_.Join(kHomeMeta)), std::string::npos)
      << id.error().message();
#endif
}

// A home that is a regular file makes the lab base directory a broken
// path: the search stops there instead of going on to the fallback.
TEST_F(LabContextTest, HomeThatIsAFileStopsTheSearch) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports a path through a file as a path that is not there";
#endif
  Place(kFallbackMeta, R"({"lab_session_id":"lab"})");
  Place(kFallbackToken, "lab-tok");
  // The base directory becomes home-file/.tarnwick/lab, and POSIX reports a path through a regular
  // file as "not a directory", which differs from a missing file.
  home_.Set(dir_.WriteFile("home-file", "x"));

  EXPECT_EQ(ResolveInjectedLabToken().token, "");
  auto id = ResolveLabSessionIDFromMeta();
  ASSERT_FALSE(id.has_value()) << *id;
  EXPECT_FALSE(id.error().IsNotExist()) << id.error().message();
  EXPECT_NE(id.error().message().find(dir_.Join("home-file")), std::string::npos)
      << id.error().message();
}

TEST(FirstReadablePath, SkipsBlankAndMissingPaths) {
  TempDir dir;
  std::string there = dir.WriteFile("there", "x");
  // The first two entries are blank and the third is missing, so the fourth wins although `there`
  // exists too.
  auto got = firstReadablePath({"", "  ", dir.Join("missing"), dir.path(), there});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, dir.path()) << "a directory counts as existing";

  auto none = firstReadablePath({"", dir.Join("missing"), dir.Join("missing/deeper")});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().IsNotExist()) << none.error().message();

  // An empty list gives the same kind of error as a list in which nothing exists.
  auto empty = firstReadablePath({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().IsNotExist());
}

struct SaveFailureCase {
  std::string name;
  // "<home>" keeps the fixture's HOME; nullopt unsets it.
  std::optional<std::string> home;
  std::string id;
  std::string token;
  std::string error;
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class SaveFailureTest : public LabContextTest,
                        public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailureTest, RefusesAndWritesNothing) {
  const auto& c = GetParam();
  // An empty optional compares unequal to the text, so the nullopt case also enters here and
  // unsets HOME.
  if (c.home != "<home>") {
    home_.Set(c.home);
  }
  auto saved = SaveLabContext(c.id, c.token);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), c.error);
  EXPECT_FALSE(dir_.Exists("home/.tarnwick"));
}

// The cases fix the order of the checks: home, then id, then token. With all three blank, the home
// error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SaveFailureTest,
    ::testing::Values(
        SaveFailureCase{"NoHome", std::nullopt, "s-1", "tok", "unsupported OS for lab context"},
        SaveFailureCase{"BlankHomeBeforeArguments", " ", " ", "", "unsupported OS for lab context"},
        SaveFailureCase{"BlankIDBeforeBlankToken", "<home>", " \t", " ",
                        "lab_session_id is required"},
        SaveFailureCase{"BlankToken", "<home>", "s-1", "\r\n ", "lab_token is required"}),
    [](const auto& p) { return p.param.name; });

// The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
// the check is recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(LabContextTest, SaveWritesTrimmedFilesWithPrivateModes) {
  // The umask belongs to the whole process. Fixing it keeps the directory modes below independent
  // of the caller's mask, and it is put back before any assertion can return.
  mode_t old_mask = ::umask(022);
  auto saved = SaveLabContext("  s<1>&\"2\" \n", "\t tok-123 \r\n");
  ::umask(old_mask);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  EXPECT_EQ(dir_.ReadFile(kHomeMeta), R"({"lab_session_id":"s\u003c1\u003e\u0026\"2\""})");
  EXPECT_EQ(dir_.ReadFile(kHomeToken), "tok-123\n");
  EXPECT_EQ(ModeOf(dir_.Join(kHomeMeta)), 0600u);
  EXPECT_EQ(ModeOf(dir_.Join(kHomeToken)), 0600u);
  EXPECT_EQ(ModeOf(dir_.Join("home/.tarnwick/lab")), 0755u);
  EXPECT_EQ(ModeOf(dir_.Join("home/.tarnwick")), 0755u);

  auto id = ResolveLabSessionIDFromMeta();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(*id, "s<1>&\"2\"");
  EXPECT_EQ(ResolveInjectedLabToken().token, "tok-123");
  EXPECT_FALSE(dir_.Exists(kFallbackMeta)) << "the fallback is only read";
}

TEST_F(LabContextTest, SaveAgainReplacesBothFilesAndKeepsTheirModes) {
  ASSERT_TRUE(SaveLabContext("first-session-id", "first-long-token").has_value());
  // 0640 differs from the 0600 of a new file, so finding it after the second save shows that the
  // existing mode was kept. The second values are also shorter, so leftover bytes of the first
  // would show up.
  ASSERT_EQ(::chmod(dir_.Join(kHomeToken).c_str(), 0640), 0);
  ASSERT_TRUE(SaveLabContext("s2", "t2").has_value());
  EXPECT_EQ(dir_.ReadFile(kHomeMeta), R"({"lab_session_id":"s2"})");
  EXPECT_EQ(dir_.ReadFile(kHomeToken), "t2\n");
  EXPECT_EQ(ModeOf(dir_.Join(kHomeToken)), 0640u);
  EXPECT_EQ(ModeOf(dir_.Join(kHomeMeta)), 0600u);
}

TEST_F(LabContextTest, SaveReportsADirectoryThatCannotBeMade) {
  // A regular file occupies the name of the parent directory, so the lab directory cannot be
  // created beneath it.
  dir_.WriteFile("home/.tarnwick", "a file where the directory belongs");
  auto saved = SaveLabContext("s-1", "tok");
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().message().find(".tarnwick"), std::string::npos)
      << saved.error().message();
}

}  // namespace
}  // namespace tarnwick::auth
