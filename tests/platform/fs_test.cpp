#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

int ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

int EntriesIn(const std::string& dir) {
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  return entries;
}

TEST(JoinPathTest, JoinsAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  const Case cases[] = {
      {{"/home/u", ".tarnwick", "lab"}, "/home/u/.tarnwick/lab"},
      {{"/home/u/", "/x//y/", "z"}, "/home/u/x/y/z"},
      {{"a", "..", "b"}, "b"},
      {{"/", "..", "etc"}, "/etc"},
      {{"", "a", ""}, "a"},
      {{"", ""}, ""},
      {{"  spaced ", "f"}, "  spaced /f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.parts), c.want);
  }
  EXPECT_EQ(DirName("/a/b/c.json"), "/a/b");
  EXPECT_EQ(DirName("c.json"), ".");
}

TEST(FsTest, MissingFilesAreNotExistErrors) {
  TempDir tmp;
  auto read = ReadFile(tmp.Join("nope"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotExist());
  EXPECT_EQ(read.error().message(), "open " + tmp.Join("nope") + ": No such file or directory");
  auto st = StatPath(tmp.Join("nope/deeper"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsNotExist());

  // A directory exists, but reading it is an error of another kind.
  EXPECT_TRUE(StatPath(tmp.path()));
  auto dir = ReadFile(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().IsNotExist());
}

TEST(FsTest, WriteFileAtomicCreatesWithModeAndKeepsExistingMode) {
  TempDir tmp;
  std::string dir = tmp.Join("a/b/c");
  ASSERT_TRUE(MakeDirs(dir, 0755));
  EXPECT_EQ(ModeOf(tmp.Join("a")), 0755);
  EXPECT_TRUE(MakeDirs(dir, 0755)) << "existing directories are fine";

  std::string file = dir + "/secret.json";
  ASSERT_TRUE(WriteFileAtomic(file, "one", 0600));
  EXPECT_EQ(ModeOf(file), 0600);
  EXPECT_EQ(*ReadFile(file), "one");

  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(file, "two, longer", 0600));
  EXPECT_EQ(ModeOf(file), 0640);
  EXPECT_EQ(*ReadFile(file), "two, longer");
  ASSERT_TRUE(WriteFileAtomic(file, "", 0600));
  EXPECT_EQ(*ReadFile(file), "");
  EXPECT_EQ(EntriesIn(dir), 1) << "no temporary file is left beside the target";
}

TEST(FsTest, WriteFileAtomicFailsCleanlyWhenTheTargetIsADirectory) {
  TempDir tmp;
  std::string target = tmp.Join("target");
  ASSERT_TRUE(MakeDirs(target + "/inside", 0755));
  EXPECT_FALSE(WriteFileAtomic(target, "data", 0600));
  EXPECT_EQ(EntriesIn(tmp.path()), 1) << "the temporary file is removed after a failed rename";
}

}  // namespace
}  // namespace tarnwick::platform
