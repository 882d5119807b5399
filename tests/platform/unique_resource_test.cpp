/*
 * Checks an owner of handles against a fake handle type that records closes, so a leaked or doubly
 * closed handle shows as a wrong list. The record is static and shared by the tests, so the
 * fixture empties it before each one. The tests compare the whole list, order included.
 */
#include "platform/unique_resource.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarnwick::platform {
namespace {

// Handles are small numbers, 0 meaning none; each close is written down.
struct CountingTraits {
  using Handle = int;
  static constexpr int kNone = 0;
  static inline std::vector<int> closed;
  static inline bool fail_close = false;
  static bool IsValid(int h) { return h > 0; }
  static bool Close(int h) {
    // Recorded before the outcome is chosen, so a close that fails still counts as tried.
    closed.push_back(h);
    return !fail_close;
  }
};

using Owner = UniqueResource<CountingTraits>;

class UniqueResourceTest : public ::testing::Test {
 protected:
  UniqueResourceTest() {
    CountingTraits::closed.clear();
    CountingTraits::fail_close = false;
  }
};

TEST_F(UniqueResourceTest, ClosesWhatItHoldsOnceAndNothingElse) {
  {
    Owner empty;
    EXPECT_FALSE(empty);
    Owner none(-3);  // not a valid handle
    EXPECT_FALSE(none);
    Owner one(1);
    EXPECT_TRUE(one);
    EXPECT_EQ(one.get(), 1);
  }
  // Read after the inner scope has ended, because the destructors do the closing.
  EXPECT_EQ(CountingTraits::closed, std::vector<int>{1});
}

TEST_F(UniqueResourceTest, MovesHandOverWithoutClosing) {
  Owner a(1);
  Owner b(std::move(a));
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from owner is empty
  EXPECT_EQ(b.get(), 1);
  Owner c(2);
  c = std::move(b);  // 2 goes, 1 moves over
  EXPECT_EQ(CountingTraits::closed, std::vector<int>{2});
  EXPECT_EQ(c.get(), 1);
}

TEST_F(UniqueResourceTest, ReleaseResetAndClose) {
  Owner a(1);
  EXPECT_EQ(a.release(), 1);
  EXPECT_FALSE(a);
  a.reset(2);
  a.reset(3);
  // release() gave 1 up unclosed and 3 is still held, so just the replaced 2 is listed.
  EXPECT_EQ(CountingTraits::closed, std::vector<int>{2});
  EXPECT_TRUE(a.Close());
  EXPECT_FALSE(a);
  EXPECT_TRUE(a.Close());  // nothing held
  CountingTraits::fail_close = true;
  Owner b(4);
  EXPECT_FALSE(b.Close());
  // The owner lets go even when closing fails, so 4 is not tried again at destruction.
  EXPECT_FALSE(b);
  EXPECT_EQ(CountingTraits::closed, (std::vector<int>{2, 3, 4}));
}

}  // namespace
}  // namespace tarnwick::platform
