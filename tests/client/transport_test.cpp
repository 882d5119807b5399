// The HTTP transport: TLS, time limits, cancellation, connection reuse and
// failures before an answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <thread>

#include "client/body_limit.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client_test_util.h"
#include "support/raw_http_server.h"
#include "support/wine.h"

namespace tarnwick::client::testing {
namespace {

using std::chrono::milliseconds;
using tarnwick::testing::RawHttpServer;
using tarnwick::testing::RawReply;
using tarnwick::testing::RawRequest;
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

ErrorOr<void> Get(const Client& client, const Context& ctx, const std::string& path) {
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
      {"a user name without a password is not shown",
       "http://T0KEN@127.0.0.1:" + std::to_string(closed_port), "tok",
       "Get \"http://***@127.0.0.1:" + std::to_string(closed_port) + "/me\": ", ""},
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

// An answer is complete or it is a failure: a body cut short, a chunked body
// without its last chunk and a stall after the headers are transport errors,
// whatever part of the body arrived.
TEST(TransportTest, IncompleteAnswersAreFailures) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::map<std::string, RawReply> replies = {
      {"/short", {head + "Content-Length: 100\r\n\r\n{", false}},
      {"/headers-only", {head + "Content-Length: 100\r\n\r\n", false}},
      {"/chunk-cut", {chunked + "5\r\n{\"id\"\r\n", false}},
      {"/chunk-half", {chunked + "20\r\n{\"id\":", false}},
      {"/stall", {head + "Content-Length: 100\r\n\r\n{\"id\":", true}},
      {"/stall-chunked", {chunked + "2\r\n{}\r\n", true}},
      // Complete answers, for contrast.
      {"/whole", {head + "Content-Length: 10\r\nConnection: close\r\n\r\n{\"id\":\"a\"}", false}},
      {"/chunked-whole", {chunked + "5\r\n{\"id\"\r\n5\r\n:\"b\"}\r\n0\r\n\r\n", false}},
      {"/until-close", {head + "Connection: close\r\n\r\n{\"id\":\"c\"}", false}},
  };
  RawHttpServer server([&](const RawRequest& req) {
    auto it = replies.find(req.target);
    return it != replies.end() ? it->second : RawReply{"HTTP/1.1 404 Not Found\r\n\r\n"};
  });
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string path;
    std::string cause;  // empty: success with the id below
    std::string id;
  };
  const std::string limit = kClientTimeout;
  const std::vector<Case> cases = {
      {"/short", "unexpected EOF: response body ended after 1 of 100 bytes", ""},
      {"/headers-only", "unexpected EOF: response body ended after 0 of 100 bytes", ""},
      {"/chunk-cut", "unexpected EOF: response body ended after 5 bytes, before its end", ""},
      {"/chunk-half", "unexpected EOF: response body ended after 6 bytes, before its end", ""},
      {"/stall", limit, ""},
      {"/stall-chunked", limit, ""},
      {"/whole", "", "a"},
      {"/chunked-whole", "", "b"},
      {"/until-close", "", "c"},
  };
  ClientOptions options;
  options.timeout = milliseconds(700);
  Client client = MustNew(server.url(), options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path.starts_with("/chunk-") && tarnwick::testing::UnderWine()) {
      // Wine's WinHTTP ends a chunked body cut off before its last chunk as
      // if it were whole and gives nothing to tell it by; on Windows these
      // cases run.
      continue;
    }
    bool decoded = false;
    std::string id;
    auto result = client.requestJSON(TestContext(), "GET", c.path, "", std::nullopt,
                                     [&](const json::Value& v) -> ErrorOr<void> {
                                       decoded = true;
                                       MeResponse me;
                                       TW_RETURN_IF_ERROR(Decode(v, me));
                                       id = me.ID;
                                       return {};
                                     });
    if (c.cause.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(id, c.id);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Get \"" + server.url() + c.path + "\": " + c.cause);
    EXPECT_EQ(FindAPIError(result.error()), nullptr);
    EXPECT_FALSE(decoded) << "a part of a body is never decoded";
  }
}

// Bodies are bounded: a Content-Length past the bound fails before anything
// is read, a body that grows past it fails as it does, and a body of exactly
// the bound is still an answer.
TEST(TransportTest, BodiesAreBounded) {
  const std::string big(kMaxResponseBodyBytes, ' ');
  RawHttpServer server([&](const RawRequest& req) {
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (req.target == "/announced") {
      // The body never comes: only the announcement can end the request.
      return RawReply{
          head + "Content-Length: " + std::to_string(kMaxResponseBodyBytes + 1) + "\r\n\r\n", true};
    }
    if (req.target == "/huge-length") {
      return RawReply{head + "Content-Length: 99999999999999\r\n\r\n", true};
    }
    if (req.target == "/unannounced") {
      return RawReply{head + "\r\n" + big + "x", false};
    }
    if (req.target == "/chunked") {
      std::string reply = head + "Transfer-Encoding: chunked\r\n\r\n";
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", big.size());
      reply += size + big + "\r\n1\r\nx\r\n0\r\n\r\n";
      return RawReply{reply, false};
    }
    return RawReply{head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
                    false};
  });
  ASSERT_TRUE(server.ok());
  Client client = MustNew(server.url());
  for (std::string path : {"/announced", "/huge-length", "/unannounced", "/chunked"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    auto result = Get(client, TestContext(), path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "Get \"" + server.url() + path + "\": response body exceeds the 32 MiB limit");
    EXPECT_LT(Clock::now() - start, milliseconds(10000));
  }
  auto exact = Get(client, TestContext(), "/exact");
  EXPECT_TRUE(exact.has_value()) << exact.error().message();
}

// A server that takes the connection and then says nothing, where a TLS
// handshake should be, ends the request at the handshake limit with its own
// cause, well before the request's limit.
TEST(TransportTest, SilentTlsServerEndsAtTheHandshakeLimit) {
  RawHttpServer silent(nullptr);
  ASSERT_TRUE(silent.ok());
  ClientOptions options;
  options.tls_handshake_timeout = milliseconds(500);
  options.timeout = milliseconds(20000);
  Client client = MustNew(silent.url("https"), options);
  auto start = Clock::now();
  auto me = client.GetMe(TestContext(), "tok");
  auto took = Clock::now() - start;
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().message(), "Get \"" + silent.url("https") + "/me\": TLS handshake timeout");
  EXPECT_GE(took, milliseconds(500));
  EXPECT_LT(took, options.timeout) << "the handshake limit, not the request's, ended it";
  EXPECT_EQ(silent.connections(), 1);
}

}  // namespace
}  // namespace tarnwick::client::testing
