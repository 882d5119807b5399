// Why a request ended without an answer, carried on its error as a value:
// cancellation, the context's deadline, the client's time limit and the TLS
// handshake limit are told apart without reading the error's text.

#include <gtest/gtest.h>

#include <thread>

#include "client/client.h"
#include "client/http_client.h"
#include "client_test_util.h"
#include "support/raw_http_server.h"

namespace tarnwick::client {

// Names the reason in a failed expectation.
void PrintTo(StopReason reason, std::ostream* os) {
  switch (reason) {
    case StopReason::kCanceled:
      *os << "kCanceled";
      return;
    case StopReason::kDeadline:
      *os << "kDeadline";
      return;
    case StopReason::kClientTimeLimit:
      *os << "kClientTimeLimit";
      return;
    case StopReason::kTlsHandshake:
      *os << "kTlsHandshake";
      return;
  }
  *os << static_cast<int>(reason);
}

namespace testing {
namespace {

using std::chrono::milliseconds;
using tarnwick::testing::RawHttpServer;

std::optional<StopReason> ReasonOf(const Error& err) {
  const RequestStop* stop = err.Find<RequestStop>();
  return stop != nullptr ? std::optional<StopReason>(stop->reason) : std::nullopt;
}

TEST(StopReasonTest, EachWayARequestIsStoppedCarriesItsReason) {
  TestServer server;
  Gate gate;
  server.server().Get("/slow", [&gate](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("{}", "application/json");
  });
  server.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(milliseconds(80));
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  StartQuick(server);

  struct Case {
    std::string name;
    milliseconds ctx_timeout;
    milliseconds client_timeout;
    std::string path;
    bool cancel_first;
    bool cancel_during;
    StopReason want;
  };
  const milliseconds kLong(20000);
  const std::vector<Case> cases = {
      {"cancelled before", kLong, kLong, "/slow", true, false, StopReason::kCanceled},
      {"cancelled while waiting", kLong, kLong, "/slow", false, true, StopReason::kCanceled},
      {"deadline while waiting", milliseconds(150), kLong, "/slow", false, false,
       StopReason::kDeadline},
      {"deadline already passed", milliseconds(0), kLong, "/slow", false, false,
       StopReason::kDeadline},
      {"client limit while waiting", kLong, milliseconds(150), "/slow", false, false,
       StopReason::kClientTimeLimit},
      {"client limit between redirects", kLong, milliseconds(300), "/hop/0", false, false,
       StopReason::kClientTimeLimit},
      // Both limits pass at once: the context's, which binds, is the reason.
      {"deadline before the client limit", milliseconds(150), milliseconds(400), "/slow", false,
       false, StopReason::kDeadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.timeout = c.client_timeout;
    Client client = MustNew(server.url(), options);
    Context ctx = Context::WithDeadlineIn(c.ctx_timeout);
    if (c.cancel_first) {
      ctx.Cancel();
    }
    std::thread canceller;
    if (c.cancel_during) {
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(milliseconds(100));
        ctx.Cancel();
      });
    }
    auto got = client.requestJSON(ctx, "GET", c.path, "", std::nullopt, nullptr);
    if (canceller.joinable()) {
      canceller.join();
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(ReasonOf(got.error()), c.want) << got.error().message();
  }
}

TEST(StopReasonTest, TlsHandshakePastItsLimitCarriesItsReason) {
  RawHttpServer silent(nullptr);
  ASSERT_TRUE(silent.ok());
  ClientOptions options;
  options.tls_handshake_timeout = milliseconds(300);
  options.timeout = milliseconds(20000);
  Client client = MustNew(silent.url("https"), options);
  auto me = client.GetMe(TestContext(), "tok");
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(ReasonOf(me.error()), StopReason::kTlsHandshake) << me.error().message();
}

// Failures of the network or the server carry no reason, nor does an error
// answer of the service.
TEST(StopReasonTest, OtherFailuresCarryNone) {
  TestServer server;
  server.server().Get("/missing",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  StartQuick(server);
  Client client = MustNew(server.url());
  auto answered = client.requestJSON(TestContext(), "GET", "/missing", "", std::nullopt, nullptr);
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(ReasonOf(answered.error()), std::nullopt) << answered.error().message();

  RawHttpServer closed([](const tarnwick::testing::RawRequest&) {
    return tarnwick::testing::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", false};
  });
  ASSERT_TRUE(closed.ok());
  Client cut = MustNew(closed.url());
  auto short_body = cut.requestJSON(TestContext(), "GET", "/", "", std::nullopt, nullptr);
  ASSERT_FALSE(short_body.has_value());
  EXPECT_EQ(ReasonOf(short_body.error()), std::nullopt) << short_body.error().message();
}

}  // namespace
}  // namespace testing
}  // namespace tarnwick::client
