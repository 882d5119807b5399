// Paths and files on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"
#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

constexpr std::size_t kLimit = std::size_t{1} << 20;

// The cases of the path syntax itself are in windows_path_test.cpp, which
// runs on every host; here the program's own functions use it.
TEST(JoinPathWindows, JoinsWithBackslashAndCleans) {
  EXPECT_EQ(JoinPath({"C:/Users/u/", "/x//y/", "z"}), "C:\\Users\\u\\x\\y\\z");
  EXPECT_EQ(JoinPath({"\\\\server\\share", "dir", "..", "f"}), "\\\\server\\share\\f");
  EXPECT_EQ(DirName("C:\\a\\b\\c.json"), "C:\\a\\b");
  EXPECT_EQ(DirName("C:\\c.json"), "C:\\");
  EXPECT_EQ(DirName("c.json"), ".");
}

TEST(FsWindows, MissingFilesAndDirectories) {
  TempDir tmp;
  auto read = ReadFile(tmp.Join("nope"), kLimit);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotExist());
  EXPECT_TRUE(read.error().message().starts_with("open " + tmp.Join("nope") + ": "))
      << read.error().message();
  auto st = StatPath(tmp.Join("nope\\deeper"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsNotExist());

  EXPECT_TRUE(StatPath(tmp.path()));
  auto dir = ReadFile(tmp.path(), kLimit);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().IsNotExist()) << dir.error().message();
}

TEST(FsWindows, SaveFileReplacesAndLeavesNothingBehind) {
  TempDir tmp;
  std::string dir = tmp.Join("a\\b\\c");
  ASSERT_TRUE(MakeDirs(dir, 0755));
  EXPECT_TRUE(MakeDirs(dir, 0755)) << "existing directories are fine";
  std::string file = dir + "\\secret.json";
  ASSERT_TRUE(SaveFile(file, "one\n", 0600));
  EXPECT_EQ(*ReadFile(file, kLimit), "one\n") << "bytes are written as given, without CR";
  ASSERT_TRUE(SaveFile(file, "two, longer", 0600));
  EXPECT_EQ(*ReadFile(file, kLimit), "two, longer");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left beside the target";

  ASSERT_TRUE(MakeDirs(tmp.Join("target\\inside"), 0755));
  EXPECT_FALSE(SaveFile(tmp.Join("target"), "data", 0600));
}

// Another program (tests/windows/hold_file.cpp) that holds `file` open for
// reading and writing without delete sharing, for `ms` milliseconds.
class HeldFile {
 public:
  HeldFile(const std::string& file, const std::string& marker, int ms) {
    std::wstring cmd;
    win::AppendQuotedArg(cmd, win::Widen(TW_HOLD_FILE_BIN));
    win::AppendQuotedArg(cmd, win::Widen(file));
    win::AppendQuotedArg(cmd, win::Widen(marker));
    win::AppendQuotedArg(cmd, std::to_wstring(ms));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
      ADD_FAILURE() << "cannot start the holder: " << ::GetLastError();
      return;
    }
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    // It says it holds the file by creating the marker.
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) {
      ::Sleep(10);
    }
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the holder never held " << file;
  }
  ~HeldFile() {
    if (process_ != nullptr) {
      ::WaitForSingleObject(process_, 30000);
      ::CloseHandle(process_);
    }
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE process_ = nullptr;
};

// Editors, indexers, virus scanners and sync clients hold files open without
// delete sharing, which makes replacing the file fail. A short hold is waited
// out; a long one ends in the content written into the file itself.
TEST(FsWindows, SaveOverAFileThatAnotherProgramHolds) {
  TempDir tmp;
  std::string dir = tmp.Join("appdata");
  ASSERT_TRUE(MakeDirs(dir, 0755));
  std::string file = dir + "\\credentials.json";
  ASSERT_TRUE(SaveFile(file, "the old sign-in, longer than the new one", 0600));

  {
    // Held well past the retries.
    HeldFile held(file, tmp.Join("marker-long"), 6000);
    auto saved = SaveFile(file, "new sign-in", 0600);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*ReadFile(file, kLimit), "new sign-in");
  }
  {
    // Let go within the retries.
    HeldFile held(file, tmp.Join("marker-short"), 300);
    auto saved = SaveFile(file, "third", 0600);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*ReadFile(file, kLimit), "third");
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left beside the target";
}

TEST(FsWindows, ReadTakesOnlyFilesWithinTheBound) {
  TempDir tmp;
  std::string eleven = tmp.WriteFile("eleven", "eleven byte");
  auto small = ReadFile(eleven, 10);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "read " + eleven + ": file is larger than 10 bytes");
  EXPECT_EQ(ReadFile(eleven, 11).value_or(""), "eleven byte");
  // A device is not a file: reading NUL would give nothing, CON would wait.
  auto nul = ReadFile("NUL", kLimit);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "open NUL: not a regular file");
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
