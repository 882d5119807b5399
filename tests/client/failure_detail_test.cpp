// Failures carry what went wrong as typed details, for the hints a person
// gets on a terminal: the backend's classification of a transport failure
// and an address that cannot be requested at all.

#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "client/http_client.h"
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

}  // namespace
}  // namespace tarnwick::client
