// Paths and files on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

TEST(JoinPathWindows, JoinsWithBackslashAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  const Case cases[] = {
      {{"C:\\Users\\u", ".tarnwick", "lab"}, "C:\\Users\\u\\.tarnwick\\lab"},
      {{"C:/Users/u/", "/x//y/", "z"}, "C:\\Users\\u\\x\\y\\z"},
      {{"C:\\Users\\u\\AppData\\Roaming ", "tarnwick", "credentials.json"},
       "C:\\Users\\u\\AppData\\Roaming \\tarnwick\\credentials.json"},
      {{"C:\\", "..", "Lab"}, "C:\\Lab"},
      {{"a", "..", "b"}, "b"},
      {{"\\\\server\\share", "dir", "..", "f"}, "\\\\server\\share\\f"},
      {{"", "a", ""}, "a"},
      {{"", ""}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.parts), c.want);
  }
  EXPECT_EQ(DirName("C:\\a\\b\\c.json"), "C:\\a\\b");
  EXPECT_EQ(DirName("C:\\c.json"), "C:\\");
  EXPECT_EQ(DirName("c.json"), ".");
}

TEST(FsWindows, MissingFilesAndDirectories) {
  TempDir tmp;
  auto read = ReadFile(tmp.Join("nope"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotExist());
  EXPECT_TRUE(read.error().message().starts_with("open " + tmp.Join("nope") + ": "))
      << read.error().message();
  auto st = StatPath(tmp.Join("nope\\deeper"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsNotExist());

  EXPECT_TRUE(StatPath(tmp.path()));
  auto dir = ReadFile(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().IsNotExist()) << dir.error().message();
}

TEST(FsWindows, WriteFileAtomicReplacesAndLeavesNothingBehind) {
  TempDir tmp;
  std::string dir = tmp.Join("a\\b\\c");
  ASSERT_TRUE(MakeDirs(dir, 0755));
  EXPECT_TRUE(MakeDirs(dir, 0755)) << "existing directories are fine";
  std::string file = dir + "\\secret.json";
  ASSERT_TRUE(WriteFileAtomic(file, "one\n", 0600));
  EXPECT_EQ(*ReadFile(file), "one\n") << "bytes are written as given, without CR";
  ASSERT_TRUE(WriteFileAtomic(file, "two, longer", 0600));
  EXPECT_EQ(*ReadFile(file), "two, longer");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left beside the target";

  ASSERT_TRUE(MakeDirs(tmp.Join("target\\inside"), 0755));
  EXPECT_FALSE(WriteFileAtomic(tmp.Join("target"), "data", 0600));
}

TEST(EnvWindows, ReadsUnicodeAndEmptyValues) {
  ::SetEnvironmentVariableW(L"TW_TEST_VALUE", L"caf\u00e9 \u4e16");
  EXPECT_EQ(GetEnv("TW_TEST_VALUE").value_or("<unset>"), "caf\xc3\xa9 \xe4\xb8\x96");
  ::SetEnvironmentVariableW(L"TW_TEST_VALUE", L"");
  EXPECT_EQ(GetEnv("TW_TEST_VALUE").value_or("<unset>"), "");
  ::SetEnvironmentVariableW(L"TW_TEST_VALUE", nullptr);
  EXPECT_FALSE(GetEnv("TW_TEST_VALUE"));
  std::string saved = GetEnv("USERPROFILE").value_or("");
  ::SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\learner");
  EXPECT_EQ(HomeDir(), "C:\\Users\\learner");
  ::SetEnvironmentVariableA("USERPROFILE", saved.c_str());
}

}  // namespace
}  // namespace tarnwick::platform
