// What comes back from the service: an answer is whole or it is a transport
// failure, its body is bounded, and reading it keeps every time limit.

#include <gtest/gtest.h>

#include "client/body_limit.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client_test_util.h"
#include "support/raw_server.h"
#include "support/wine.h"

namespace tarnwick::client::testing {
namespace {

using std::chrono::milliseconds;
using ::tarnwick::testing::RawConnection;
using ::tarnwick::testing::RawServer;
using Clock = std::chrono::steady_clock;

// A GET through the whole client whose success body is not decoded.
Result<void> Fetch(const Client& client, const Context& ctx, const std::string& path = "/me") {
  return client.requestJSON(ctx, "GET", path, "", std::nullopt, nullptr);
}

// Answers every request with `head` and `body`, then closes the connection.
RawServer::Handler Answer(std::string head, std::string body = {}) {
  return [head, body](RawConnection& c) {
    if (!c.ReadRequest().empty()) {
      c.Send(head + body);
    }
  };
}

TEST(AnswerTest, AnIncompleteAnswerIsATransportFailure) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    std::string cause;  // when not empty, the whole cause
    bool wine_shows = true;
  };
  const std::vector<Case> cases = {
      {"a body shorter than its Content-Length", ok + "Content-Length: 100\r\n\r\n",
       R"({"id":"abc)", IncompleteBodyCause(10, 100)},
      {"headers only, the body announced", ok + "Content-Length: 100\r\n\r\n", "",
       IncompleteBodyCause(0, 100)},
      {"a chunked body without its last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n",
       "a\r\n{\"id\":\"ab\r\n", "",
       // Wine's WinHTTP ends such a body as if it were whole.
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.wine_shows && ::tarnwick::testing::UnderWine()) {
      continue;
    }
    RawServer server(Answer(c.head, c.body));
    auto start = Clock::now();
    auto result = Fetch(MustNew(server.url()), TestContext());
    ASSERT_FALSE(result.has_value());
    const std::string prefix = "Get \"" + server.url() + "/me\": ";
    const std::string& text = result.error().message();
    if (!c.cause.empty()) {
      EXPECT_EQ(text, prefix + c.cause);
    } else {
      EXPECT_TRUE(text.starts_with(prefix)) << text;
      EXPECT_GT(text.size(), prefix.size()) << "a cause follows";
    }
    EXPECT_EQ(FindAPIError(result.error()), nullptr);
    EXPECT_LT(Clock::now() - start, milliseconds(10000)) << "the cut is seen, not waited out";
  }
}

TEST(AnswerTest, WholeAnswersStillSucceed) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"Content-Length", ok + "Content-Length: 10\r\n\r\n", R"({"id":"a"})", "a"},
      {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n", "a\r\n{\"id\":\"b\"}\r\n0\r\n\r\n",
       "b"},
      {"to the end of the connection", ok + "Connection: close\r\n\r\n", R"({"id":"c"})", "c"},
      {"an empty body", ok + "Content-Length: 0\r\n\r\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(Answer(c.head, c.body));
    auto me = MustNew(server.url()).GetMe(TestContext(), "tok");
    ASSERT_TRUE(me.has_value()) << me.error().message();
    EXPECT_EQ(me->ID, c.id);
  }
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

TEST(AnswerTest, ABodyPastTheLimitFails) {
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
  const std::string too_long = std::to_string(kMaxResponseBodyBytes + 1);
  struct Case {
    std::string name;
    RawServer::Handler handler;
  };
  const std::vector<Case> cases = {
      // Nothing of the body ever comes: only a check before reading ends this
      // before the time limit.
      {"a Content-Length above the limit",
       [&](RawConnection& c) {
         if (!c.ReadRequest().empty() && c.Send(ok + "Content-Length: " + too_long + "\r\n\r\n")) {
           c.HoldUntilClosed();
         }
       }},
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

TEST(AnswerTest, ABodyOfExactlyTheLimitIsWhole) {
  RawServer server([](RawConnection& c) {
    if (c.ReadRequest().empty() || !c.Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                           std::to_string(kMaxResponseBodyBytes) + "\r\n\r\n")) {
      return;
    }
    const std::string block(64 * 1024, ' ');
    for (std::size_t sent = 0; sent < kMaxResponseBodyBytes && c.Send(block);) {
      sent += block.size();
    }
  });
  auto result = Fetch(MustNew(server.url()), TestContext());
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

TEST(AnswerTest, ASilentTlsServerEndsAtTheHandshakeLimit) {
  // Accepts and never says a word: the handshake cannot finish.
  RawServer server([](RawConnection& c) { c.HoldUntilClosed(); });
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  auto start = Clock::now();
  auto result = Fetch(MustNew(url), Context::WithDeadlineIn(std::chrono::seconds(60)));
  auto took = Clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Get \"" + url + "/me\": TLS handshake timeout");
  EXPECT_GE(took, milliseconds(9000));
  EXPECT_LT(took, milliseconds(25000)) << "well before the 30-second request limit";
}

}  // namespace
}  // namespace tarnwick::client::testing
