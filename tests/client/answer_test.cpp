// A body that keeps coming: reading it keeps every time limit, and one that
// never ends fails as soon as it passes the bound.

#include <gtest/gtest.h>

#include "client/body_limit.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client_test_util.h"
#include "support/raw_server.h"

namespace tarnwick::client::testing {
namespace {

using std::chrono::milliseconds;
using ::tarnwick::testing::RawConnection;
using ::tarnwick::testing::RawServer;
using Clock = std::chrono::steady_clock;

// A GET through the whole client whose success body is not decoded.
ErrorOr<void> Fetch(const Client& client, const Context& ctx, const std::string& path = "/me") {
  return client.requestJSON(ctx, "GET", path, "", std::nullopt, nullptr);
}

// Sends the head of an answer, then one byte of its body every `gap` until
// the client goes away or the server stops.
RawServer::Handler Trickle(milliseconds gap) {
  return [gap](RawConnection& c) {
    if (c.ReadRequest().empty() ||
        !c.Send(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")) {
      return;
    }
    while (c.Sleep(gap) && c.Send(" ")) {
    }
  };
}

TEST(AnswerTest, ATricklingBodyEndsAtTheTimeLimit) {
  struct Case {
    std::string name;
    milliseconds gap;
    milliseconds client_limit;
    milliseconds ctx_limit;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"the client's limit, a byte every 200 ms", milliseconds(200), milliseconds(1500),
       milliseconds(20000), kClientTimeout},
      // Each read would wait a second: none may wait past what remains.
      {"the client's limit, a byte a second", milliseconds(1000), milliseconds(1500),
       milliseconds(20000), kClientTimeout},
      {"the context's deadline", milliseconds(200), milliseconds(20000), milliseconds(1500),
       kDeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(Trickle(c.gap));
    ClientOptions options;
    options.timeout = c.client_limit;
    auto start = Clock::now();
    auto result = Fetch(MustNew(server.url(), options), Context::WithDeadlineIn(c.ctx_limit));
    auto took = Clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Get \"" + server.url() + "/me\": " + c.cause);
    EXPECT_GE(took, milliseconds(1400));
    // Generous: only a read that outlives the limit by seconds fails this.
    EXPECT_LT(took, milliseconds(6000));
  }
}

TEST(AnswerTest, AnEndlessBodyFailsAtTheBound) {
  // Streams `block` after `head` until the client goes away.
  auto endless = [](std::string head, std::string block) {
    return [head, block](RawConnection& c) {
      if (c.ReadRequest().empty() || !c.Send(head)) {
        return;
      }
      while (c.Send(block)) {
      }
    };
  };
  const std::string zeros(64 * 1024, '0');
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    RawServer::Handler handler;
  };
  const std::vector<Case> cases = {
      {"an endless body to the end of the connection",
       endless(ok + "Connection: close\r\n\r\n", zeros)},
      {"an endless chunked body",
       endless(ok + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + zeros + "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.handler);
    auto result = Fetch(MustNew(server.url()), TestContext());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Get \"" + server.url() + "/me\": " + BodyTooLargeCause());
  }
}

}  // namespace
}  // namespace tarnwick::client::testing
