// Loading shared libraries at run time.

#include "platform/dynlib.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

// Functions are bound at their first call, not all at once when the library
// is loaded: one whose callee nobody defines does not stop the library from
// loading, and the others work.
TEST(DynamicLibraryTest, BindsFunctionsAtTheirFirstCall) {
  auto lib = DynamicLibrary::Open(TW_LAZY_LIBRARY);
  ASSERT_TRUE(lib.has_value()) << lib.error().message();
  auto answer = lib->Function<int (*)()>("tw_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_NE(lib->Symbol("tw_calls_the_missing_function"), nullptr);
  EXPECT_EQ(lib->Symbol("tw_function_nobody_defines"), nullptr);
}

TEST(DynamicLibraryTest, AMissingLibraryIsAnError) {
  auto lib = DynamicLibrary::Open("libtarnwick-no-such-library.so.1");
  ASSERT_FALSE(lib.has_value());
  EXPECT_TRUE(lib.error().message().starts_with("load libtarnwick-no-such-library.so.1: "))
      << lib.error().message();
}

}  // namespace
}  // namespace tarnwick::platform
