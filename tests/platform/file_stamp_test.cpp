/*
 * Stamps a small file twice unchanged, then after a rewrite, and last checks the error for paths
 * where nothing exists.
 */
#include "platform/file_stamp.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;

TEST(FileStamp, ChangesWithTheFileAndTellsAMissingOne) {
  TempDir dir;
  std::string path = dir.WriteFile("lab.json", "abc");
  auto first = StampFile(path);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size, 3);
  EXPECT_NE(first->modified_nanos, 0);
  auto again = StampFile(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  // Growing from 3 to 6 bytes makes the stamps differ by size alone, even if both writes get the
  // same modification time; hence the time below need only not go back.
  dir.WriteFile("lab.json", "abcdef");
  auto second = StampFile(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size, 6);
  EXPECT_NE(*second, *first);
  EXPECT_GE(second->modified_nanos, first->modified_nanos);

  std::string missing = dir.Join("nope.json");
  auto gone = StampFile(missing);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotExist());
  EXPECT_TRUE(gone.error().message().starts_with("stat " + missing + ": "))
      << gone.error().message();
  // A missing parent directory counts as not existing too.
  auto under_missing_dir = StampFile(dir.Join("nodir/lab.json"));
  ASSERT_FALSE(under_missing_dir);
  EXPECT_TRUE(under_missing_dir.error().IsNotExist());
}

}  // namespace
}  // namespace tarnwick::platform
