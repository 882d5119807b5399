// The syntax of Windows paths, read on every system.

#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::platform::win {
namespace {

TEST(WindowsPathTest, VolumeNamesAreDrivesAndShares) {
  struct Case {
    std::string path;
    std::size_t len;
  };
  // A share counts only when both names are there: in \\server\share\x the two backslashes,
  // "server", a backslash and "share" make 2 + 6 + 1 + 5 = 14. The backslash after the volume is
  // not part of it.
  const Case cases[] = {
      {"C:\\x", 2},
      {"c:", 2},
      {"C:rel", 2},
      {"1:\\x", 0},
      {"\\\\server\\share\\x", 14},
      {"//server/share", 14},
      {"\\\\server", 0},
      {"\\\\server\\", 0},
      {"\\\\server\\\\share", 0},
      {"\\\\.\\pipe\\x", 0},
      {"\\\\\\x\\y", 0},
      {"\\x\\y", 0},
      {"x", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeLength(c.path), c.len) << c.path;
  }
}

TEST(WindowsPathTest, CleaningKeepsTheVolumeAndDropsDotsAndRepeats) {
  struct Case {
    std::string path, want;
  };
  // A ".." cancels the name before it. With none left it is dropped at a root and kept in a
  // relative path: C:a\..\.. loses "a" to the first and keeps the second, giving C:.. because C:
  // alone is no root.
  const Case cases[] = {
      {"", "."},
      {"a/./b//c/", "a\\b\\c"},
      {"..\\a", "..\\a"},
      {"a\\..\\..", ".."},
      {"\\..\\a", "\\a"},
      {"C:", "C:."},
      {"C:a\\..\\..", "C:.."},
      {"C:/x/../", "C:\\"},
      {"c:\\Users\\.\\u", "c:\\Users\\u"},
      {"\\\\srv\\share", "\\\\srv\\share\\"},
      {"//srv/share/a/../", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\..\\x", "\\\\srv\\share\\x"},
      {"C:\\a \\b.", "C:\\a \\b."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
  }
}

TEST(WindowsPathTest, JoinsWithBackslashAndCleans) {
  struct Case {
    // The list does not own its elements. They live as long as `cases` because the array is
    // initialized in place; a vector of Case would hold copies of lists whose elements are gone.
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  // Empty parts are skipped, and a leading slash in a later part does not start over from the
  // root. With nothing but empty parts the result is empty, unlike CleanPath(""), which gives ".".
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
}

TEST(WindowsPathTest, DirectoryParentAndBaseName) {
  struct Case {
    std::string path;
    std::string dir;
    std::optional<std::string> parent_to_make;
    std::size_t base_start;
  };
  // The parent to make is absent when the directory is a root, "." or a bare drive. The base
  // name's start counts in the path as given, so a trailing slash puts it at the end: 8 for the
  // eight characters of dir/sub/.
  const Case cases[] = {
      {"C:\\a\\b\\c.json", "C:\\a\\b", "C:\\a\\b", 7},
      {"C:\\a", "C:\\", std::nullopt, 3},
      {"C:\\", "C:\\", std::nullopt, 3},
      {"C:c.json", "C:.", std::nullopt, 2},
      {"c.json", ".", std::nullopt, 0},
      {"dir/sub/", "dir\\sub", std::nullopt, 8},  // the parent is the directory itself
      {"dir\\sub", "dir", "dir", 4},
      {"\\a\\b", "\\a", "\\a", 3},
      {"\\a", "\\", std::nullopt, 1},
      {"\\\\srv\\share\\d", "\\\\srv\\share\\", std::nullopt, 12},
      {"\\\\srv\\share\\d\\e", "\\\\srv\\share\\d", "\\\\srv\\share\\d", 14},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(ParentToMake(c.path), c.parent_to_make) << c.path;
    EXPECT_EQ(BaseNameStart(c.path), c.base_start) << c.path;
  }
}

}  // namespace
}  // namespace tarnwick::platform::win
