// The HTTP transport: TLS, time limits, cancellation, connection reuse and
// failures before an answer.

#include <gtest/gtest.h>

#include <thread>

#include "client/client.h"
#include "client/http_client.h"
#include "client_test_util.h"

namespace tarnwick::client::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A server whose "/slow" answers only once the gate opens (at the latest
// when the test ends), and whose "/slow-hop/N" redirects after a short pause.
struct SlowServer {
  SlowServer() {
    server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate.Wait();
      res.set_content("{}", "application/json");
    });
    server.server().Get(
        R"(/slow-hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
          std::this_thread::sleep_for(milliseconds(80));
          res.status = 302;
          res.set_header("Location", "/slow-hop/" + std::to_string(std::stoi(req.matches[1]) + 1));
        });
    StartQuick(server);
  }
  ~SlowServer() { gate.Open(); }

  Gate gate;
  TestServer server;
};

Result<void> Get(const Client& client, const Context& ctx, const std::string& path) {
  return client.requestJSON(ctx, "GET", path, "", std::nullopt, nullptr);
}

TEST(TransportTest, TimeLimitsAndCancellation) {
  SlowServer slow;
  const std::string url = slow.server.url();
  struct Case {
    std::string name;
    milliseconds ctx_timeout;
    milliseconds client_timeout;
    std::string path;
    std::string error_start;
    std::string error_end;
  };
  const std::string deadline = "\": context deadline exceeded";
  const std::string limit = std::string("\": ") + kClientTimeout;
  const std::vector<Case> cases = {
      {"the context's deadline", milliseconds(150), milliseconds(20000), "/slow",
       "Get \"" + url + "/slow", deadline},
      {"the client's time limit", milliseconds(20000), milliseconds(150), "/slow",
       "Get \"" + url + "/slow", limit},
      // Each hop is well within the limit, but the limit covers the whole
      // chain, so it ends somewhere along it.
      {"the client's limit across redirects", milliseconds(20000), milliseconds(300), "/slow-hop/0",
       "Get \"" + url + "/slow-hop/", limit},
      {"a deadline already passed", milliseconds(0), milliseconds(20000), "/slow",
       "Get \"" + url + "/slow", deadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.timeout = c.client_timeout;
    Client client = MustNew(url, options);
    auto start = Clock::now();
    auto result = Get(client, Context::WithDeadlineIn(c.ctx_timeout), c.path);
    ASSERT_FALSE(result.has_value());
    const std::string& text = result.error().message();
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    EXPECT_TRUE(text.ends_with(c.error_end)) << text;
    EXPECT_EQ(text.find('"', c.error_start.size()), text.size() - c.error_end.size()) << text;
    EXPECT_EQ(FindAPIError(result.error()), nullptr);
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
  }
}

TEST(TransportTest, CancellingTheContextStopsTheRequest) {
  SlowServer slow;
  Client client = MustNew(slow.server.url());

  Context before = Context::WithDeadlineIn(milliseconds(20000));
  before.Cancel();
  auto early = Get(client, before, "/slow");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().message(), "Get \"" + slow.server.url() + "/slow\": context canceled");

  Context during = Context::WithDeadlineIn(milliseconds(20000));
  std::thread canceller([during] {
    std::this_thread::sleep_for(milliseconds(100));
    during.Cancel();
  });
  auto start = Clock::now();
  auto late = Get(client, during, "/slow");
  canceller.join();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "Get \"" + slow.server.url() + "/slow\": context canceled");
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
}

TEST(TransportTest, ConnectionIsReusedAcrossRequests) {
  TestServer server;
  std::mutex mu;
  std::vector<int> ports;
  server.server().Get("/me", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    ports.push_back(req.remote_port);
    res.set_content(R"({"id":"u"})", "application/json");
  });
  // Kept-alive connections hold up stopping the server for this long.
  server.server().set_keep_alive_timeout(1);
  server.Start();

  Client first = MustNew(server.url());
  Client second = MustNew(server.url() + "/");
  for (const Client* c : {&first, &first, &second}) {
    auto me = c->GetMe(TestContext(), "tok");
    ASSERT_TRUE(me.has_value()) << me.error().message();
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_EQ(ports[2], ports[0]);
}

TEST(TransportTest, TlsCertificateIsVerifiedUnlessInsecure) {
  if (!tarnwick::testing::TlsTestServerAvailable()) {
    GTEST_SKIP() << "no TLS test server in this build";
  }
  TlsTestServer server;
  server.Reply("GET", "/me", 200, R"({"id":"tls-user"})");
  StartQuick(server);

  auto verified = MustNew(server.url()).GetMe(TestContext(), "tok");
  ASSERT_FALSE(verified.has_value());
  const std::string prefix = "Get \"" + server.url() + "/me\": ";
  EXPECT_TRUE(verified.error().message().starts_with(prefix)) << verified.error().message();
  EXPECT_NE(verified.error().message().find("certificate"), std::string::npos)
      << verified.error().message();
  EXPECT_EQ(FindAPIError(verified.error()), nullptr);

  ClientOptions insecure;
  insecure.insecure = true;
  auto skipped = MustNew(server.url(), insecure).GetMe(TestContext(), "tok");
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(skipped->ID, "tls-user");
}

TEST(TransportTest, FailuresBeforeAnAnswer) {
  int closed_port;
  {
    TestServer gone;
    closed_port = gone.port();
    gone.Start();
  }
  TestServer server;
  Capture capture;
  server.server().Get(".*", capture.Reply(200, "{}"));
  StartQuick(server);
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);

  struct Case {
    std::string name;
    std::string base;
    std::string token;
    std::string prefix;  // the error starts with this
    std::string exact;   // when not empty, the whole error
  };
  const std::vector<Case> cases = {
      {"nothing listens", closed, "tok", "Get \"" + closed + "/me\": ", ""},
      {"a line break in the token", server.url(), "secret\r\nX-Injected: 1", "",
       "Get \"" + server.url() + "/me\": invalid header field value for \"Authorization\""},
      {"a control character in the token", server.url(), "secret\x01", "",
       "Get \"" + server.url() + "/me\": invalid header field value for \"Authorization\""},
      {"a password in the URL is not shown",
       "http://user:hunter2@127.0.0.1:" + std::to_string(closed_port), "tok",
       "Get \"http://user:***@127.0.0.1:" + std::to_string(closed_port) + "/me\": ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto me = MustNew(c.base).GetMe(TestContext(), c.token);
    ASSERT_FALSE(me.has_value());
    const std::string& text = me.error().message();
    if (!c.exact.empty()) {
      EXPECT_EQ(text, c.exact);
    } else {
      EXPECT_TRUE(text.starts_with(c.prefix)) << text;
      EXPECT_GT(text.size(), c.prefix.size()) << "a cause follows";
    }
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(FindAPIError(me.error()), nullptr);
  }
  EXPECT_TRUE(capture.requests().empty()) << "a request with a bad header is never sent";
}

// Once the headers of an answer are in, a body cut short is not a transport
// failure: the part that arrived is the body.
TEST(TransportTest, BodyCutShortCountsAsTheBody) {
  TestServer server;
  auto cut = [](std::string part) {
    return [part](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/json",
                               [part](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !part.empty()) {
                                   sink.write(part.data(), part.size());
                                 }
                                 return false;
                               });
    };
  };
  server.server().Get("/partial", cut(R"({"id":"abc)"));
  server.server().Get("/headers-only", cut(""));
  StartQuick(server);
  Client client = MustNew(server.url());

  auto partial = client.requestJSON(TestContext(), "GET", "/partial", "", std::nullopt,
                                    [](const json::Value& v) {
                                      MeResponse me;
                                      return Decode(v, me);
                                    });
  ASSERT_FALSE(partial.has_value());
  EXPECT_TRUE(partial.error().message().starts_with("decode response: "))
      << partial.error().message();

  auto headers_only = client.requestJSON(
      TestContext(), "GET", "/headers-only", "", std::nullopt,
      [](const json::Value&) -> Result<void> { return Fail("an empty body must not be decoded"); });
  EXPECT_TRUE(headers_only.has_value()) << headers_only.error().message();
}

}  // namespace
}  // namespace tarnwick::client::testing
