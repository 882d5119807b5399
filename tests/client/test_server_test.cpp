// The loopback test server itself: every request is recorded with its body.
#include <gtest/gtest.h>

#include "support/http_server.h"

namespace tarnwick::testing {
namespace {

TEST(TestServerTest, RecordsMethodTargetHeadersAndBody) {
  TestServer server;
  server.Reply("POST", "/labs/.*/check", 200, "{}");
  server.Start();
  httplib::Client c("127.0.0.1", server.port());
  auto res = c.Post("/labs/s1/check?x=1", R"({"results":{}})", "application/json");
  ASSERT_TRUE(res);
  auto missing = c.Post("/nowhere", "abc", "text/plain");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/labs/s1/check?x=1");
  EXPECT_EQ(reqs[0].body, R"({"results":{}})");
  EXPECT_EQ(reqs[0].Header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].target, "/nowhere") << "unrouted requests are recorded too";
  EXPECT_EQ(server.requests("/labs/").size(), 1u);
}

}  // namespace
}  // namespace tarnwick::testing
