// Failures carry what went wrong as typed details, for the hints a person
// gets on a terminal: the backend's classification of a transport failure
// and an address that cannot be requested at all.

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <string>

#include "client/client.h"
#include "client/http_client.h"
#include "client/url.h"
#include "client_test_util.h"
#include "support/scoped_env.h"

namespace tarnwick::client {
namespace {

using testing::MustNew;
using testing::TestContext;
using testing::TestServer;
using testing::TlsTestServer;

// The fault of the transport failure that GetMe ends with.
std::optional<TransportFault> FaultOf(const std::string& url) {
  auto me = MustNew(url).GetMe(TestContext(), "tok");
  if (me) {
    ADD_FAILURE() << "an answer from " << url;
    return std::nullopt;
  }
  const auto* d = me.error().Find<ExchangeFailed>();
  if (d == nullptr) {
    ADD_FAILURE() << "no ExchangeFailed in: " << me.error().message();
    return std::nullopt;
  }
  return d->fault;
}

TEST(FailureDetailTest, TransportFailureCarriesItsFault) {
  // Only the system's certificates: the test server's own is in none of them.
  tarnwick::testing::ScopedEnv ca({{"SSL_CERT_FILE", std::nullopt},
                                   {"SSL_CERT_DIR", std::nullopt},
                                   {"CURL_CA_BUNDLE", std::nullopt}});
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(FaultOf("http://127.0.0.1:1"), TransportFault::kUnreachable);
  if (!tarnwick::testing::TlsTestServerAvailable()) {
    GTEST_SKIP() << "no TLS test server in this build";
  }
  TestServer plain;
  plain.Start();
  EXPECT_EQ(FaultOf("https://" + plain.url().substr(7)), TransportFault::kTlsHandshake);
  TlsTestServer tls;
  tls.Start();
  EXPECT_EQ(FaultOf("http://" + tls.url().substr(8)), TransportFault::kNotHttp);
  EXPECT_EQ(FaultOf(tls.url()), TransportFault::kCertificate);
}

TEST(FailureDetailTest, AServiceAnswerIsNoTransportFault) {
  TestServer server;
  server.Reply("GET", "/me", 401, R"({"error":{"code":"invalid_token","message":"no"}})");
  server.Start();
  auto me = MustNew(server.url()).GetMe(TestContext(), "tok");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().Find<ExchangeFailed>(), nullptr);
  EXPECT_NE(FindAPIError(me.error()), nullptr);
}

TEST(FailureDetailTest, UnusableAddressIsMarked) {
  for (const char* url : {"127.0.0.1:8787", "localhost:8787", "ftp://127.0.0.1:1"}) {
    auto client = Client::New(url, false);
    Error err = client ? client->GetMe(TestContext(), "tok").error() : client.error();
    EXPECT_NE(err.Find<UnusableAddress>(), nullptr) << url << ": " << err.message();
  }
  auto fine = MustNew("http://127.0.0.1:1").GetMe(TestContext(), "tok");
  ASSERT_FALSE(fine);
  EXPECT_EQ(fine.error().Find<UnusableAddress>(), nullptr);
}

TEST(FailureDetailTest, UsableAddressIsJudgedWithoutARequest) {
  for (const char* url : {"http://127.0.0.1:8787", " https://localhost/api/ ", "HTTP://[::1]:1"}) {
    EXPECT_TRUE(IsUsableAddress(url)) << url;
  }
  for (const char* url : {"", "localhost:8787", "127.0.0.1:8787", "http//localhost:8787",
                          "htp://localhost", "ftp://127.0.0.1", "http:///path", "/api"}) {
    EXPECT_FALSE(IsUsableAddress(url)) << url;
  }
}

TEST(FailureDetailTest, ProxyFailureNamesTheVariableThatChoseIt) {
  // Nothing listens on port 1; the service's name is never looked up, since
  // the request goes to the proxy.
  std::map<std::string, std::optional<std::string>> vars = {
      {"HTTP_PROXY", "http://user:pw@127.0.0.1:1"},
      {"http_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},
      {"no_proxy", std::nullopt},
      {"REQUEST_METHOD", std::nullopt}};
#if defined(_WIN32)
  // Windows has one variable for both spellings: unsetting http_proxy there
  // would unset HTTP_PROXY too.
  vars.erase("http_proxy");
  vars.erase("no_proxy");
#endif
  tarnwick::testing::ScopedEnv env(vars);
  auto me = MustNew("http://service.invalid").GetMe(TestContext(), "tok");
  ASSERT_FALSE(me);
  const auto* d = me.error().Find<ExchangeFailed>();
  ASSERT_NE(d, nullptr) << me.error().message();
  EXPECT_EQ(d->fault, TransportFault::kUnreachable);
  EXPECT_EQ(d->proxy, "http://user:***@127.0.0.1:1");
  EXPECT_EQ(d->proxy_source, "HTTP_PROXY");
}

TEST(FailureDetailTest, WebPageAnswersAreMarkedAndKeepTheirText) {
  const std::string page = "\n  <!DOCTYPE html>\n<html><body>Not here</body></html>\n";
  TestServer server;
  server.Reply("GET", "/me", 200, page);
  server.Reply("POST", "/auth/device/start", 502, page);
  server.Reply("POST", "/auth/refresh", 404, R"({"error":{"code":"not_found","message":"x"}})");
  server.Start();
  Client client = MustNew(server.url());

  auto me = client.GetMe(TestContext(), "tok");  // a success status: not JSON
  ASSERT_FALSE(me);
  EXPECT_TRUE(me.error().message().starts_with("decode response: ")) << me.error().message();
  ASSERT_NE(me.error().cause(), nullptr) << "the reader's error stays reachable";
  const auto* page_detail = me.error().Find<WebPageAnswer>();
  ASSERT_NE(page_detail, nullptr);
  EXPECT_EQ(page_detail->status, std::int64_t{200});

  auto start = client.StartDevice(TestContext(), "tarnwick");
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message(),
            "api error (502): <!DOCTYPE html>\n<html><body>Not here</body></html>");
  const APIError* api = FindAPIError(start.error());
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->web_page);
  EXPECT_EQ(start.error().cause(), nullptr) << "the APIError itself, not wrapped";

  auto refresh = client.RefreshByBody(TestContext(), "rt");
  ASSERT_FALSE(refresh);
  ASSERT_NE(FindAPIError(refresh.error()), nullptr);
  EXPECT_FALSE(FindAPIError(refresh.error())->web_page);
}

TEST(FailureDetailTest, WhatReadsAsAWebPage) {
  for (const char* body : {"<!doctype html><p>", "<HTML>", " <!-- x --><head></head>",
                           "<?xml version=\"1.0\"?><html xmlns=\"x\">", "<body>hi</body>"}) {
    EXPECT_TRUE(LooksLikeWebPage(body)) << body;
  }
  for (const char* body : {"", "{\"error\":\"<html>\"}", "plain text <html>", "<p>hi</p>"}) {
    EXPECT_FALSE(LooksLikeWebPage(body)) << body;
  }
}

}  // namespace
}  // namespace tarnwick::client
