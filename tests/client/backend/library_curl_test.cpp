// Loading libcurl at run time, the HTTP backend on POSIX systems.

#include "client/backend/library_curl.h"

#include <gtest/gtest.h>

namespace tarnwick::client {
namespace {

TEST(CurlLibraryTest, LoadFailuresAreReported) {
  struct Case {
    std::string library;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"libcurl-that-does-not-exist.so.4",
       "libcurl is not installed: libcurl-that-does-not-exist.so.4: "},
      {"libc.so.6", "load libc.so.6: missing function curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    auto lib = CurlLibrary::Load(c.library);
    ASSERT_FALSE(lib.has_value());
    EXPECT_TRUE(lib.error().message().starts_with(c.error)) << lib.error().message();
  }
  // The platform's own name for the library finds the installed one.
  auto real = CurlLibrary::Load(kCurlLibraryName);
  ASSERT_TRUE(real.has_value()) << real.error().message();
}

}  // namespace
}  // namespace tarnwick::client
