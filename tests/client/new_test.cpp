// Building a Client from the base URL as the user supplied it.

#include <gtest/gtest.h>

#include "client/client.h"
#include "client_test_util.h"

namespace tarnwick::client::testing {
namespace {

TEST(NewTest, AcceptsAndShortensBaseURLs) {
  struct Case {
    std::string input;
    std::string base;
  };
  const std::vector<Case> cases = {
      {"  https://api.example.test///  ", "https://api.example.test"},
      {"\t\nhttp://127.0.0.1:8080/api/v1/\u00a0", "http://127.0.0.1:8080/api/v1"},
      {"https://[::1]:443", "https://[::1]:443"},
      {"http://user@host/p?q=1", "http://user@host/p?q=1"},
      // Neither a scheme nor a host is asked for here; requests fail later.
      {"///", ""},
      {"api", "api"},
      {"localhost:8080", "localhost:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto client = Client::New(c.input, false);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_EQ(client->baseURL(), c.base);
  }
}

TEST(NewTest, RejectsBlankAndMalformedURLs) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "api url is required"},
      {"   \t ", "api url is required"},
      {"http://api.example\t.test",
       "invalid api url: parse \"http://api.example\\t.test\": invalid control character in URL"},
      {"http://host/%zz", "invalid api url: parse \"http://host/%zz\": invalid URL escape \"%zz\""},
      {"http://host/%4", "invalid api url: parse \"http://host/%4\": invalid URL escape \"%4\""},
      {"http://[::1/x", "invalid api url: parse \"http://[::1/x\": missing \"]\" in host"},
      {"http://host:80a/",
       "invalid api url: parse \"http://host:80a/\": invalid port \":80a\" after host"},
      {"1a:b/c",
       "invalid api url: parse \"1a:b/c\": first path segment in URL cannot contain colon"},
      {":8080", "invalid api url: parse \":8080\": missing protocol scheme"},
      {"http://host/a b",
       "invalid api url: parse \"http://host/a b\": invalid character \" \" at offset 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto client = Client::New(c.input, false);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), c.error);
    if (c.error.starts_with("invalid api url: ")) {
      ASSERT_NE(client.error().cause(), nullptr) << "the parser's error stays reachable";
      EXPECT_EQ("invalid api url: " + client.error().cause()->message(), c.error);
    }
  }
}

// A base URL without scheme or host passes New and fails at the first
// request, without reaching any server and without being an APIError.
TEST(NewTest, URLsWithoutSchemeOrHostFailAtRequest) {
  struct Case {
    std::string base;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"//", "Get \"/me\": unsupported protocol scheme \"\""},
      {"api", "Get \"api/me\": unsupported protocol scheme \"\""},
      {"ftp://127.0.0.1:1", "Get \"ftp://127.0.0.1:1/me\": unsupported protocol scheme \"ftp\""},
      {"http://", "Get \"http:/me\": no host in request URL"},
      {"localhost:8080", "Get \"localhost:8080/me\": unsupported protocol scheme \"localhost\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Client client = MustNew(c.base);
    auto me = client.GetMe(TestContext(), "tok");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().message(), c.error);
    EXPECT_EQ(FindAPIError(me.error()), nullptr);
  }
}

// A port outside 1 to 65535 fails at the request, as a transport error of
// the usual form, before anything is sent anywhere: not even to the port it
// would wrap to in 16 or 32 bits, where a server listens here.
TEST(NewTest, PortsOutOfRangeFailBeforeAnyConnection) {
  TestServer server;
  Capture capture;
  server.server().Get(".*", capture.Reply(200, R"({"id":"u"})"));
  StartQuick(server);
  const long long p = server.port();
  struct Case {
    std::string port;
  };
  const std::vector<Case> cases = {
      {std::to_string(p + 65536)},  {std::to_string(p + 4294967296LL)}, {"0"}, {"99999999999"},
      {"184467440737095516160000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const std::string base = "http://user:pw@127.0.0.1:" + c.port;
    Client client = MustNew(base);
    auto me = client.GetMe(TestContext(), "tok");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().message(), "Get \"http://user:***@127.0.0.1:" + c.port +
                                        "/me\": invalid port \":" + c.port + "\" after host");
    EXPECT_EQ(FindAPIError(me.error()), nullptr);
  }
  EXPECT_TRUE(capture.requests().empty());
  // The same server by its own port, so the cases above could have reached it.
  auto reached = MustNew(server.url()).GetMe(TestContext(), "tok");
  ASSERT_TRUE(reached.has_value()) << reached.error().message();
  EXPECT_EQ(capture.requests().size(), 1u);
}

// A password in the base URL is masked in the error of a URL that does not
// parse, as in every other error that shows a URL.
TEST(NewTest, InvalidURLErrorMasksThePassword) {
  auto client = Client::New("http://user:s3cret@127.0.0.1:1/%zz x", false);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(),
            "invalid api url: parse \"http://user:***@127.0.0.1:1/%zz x\": invalid URL escape "
            "\"%zz\"");
  // A user name without a password may be a token: it is masked too.
  auto lone = Client::New("https://s3cretT0KEN@api.example.test/%zz", false);
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(lone.error().message(),
            "invalid api url: parse \"https://***@api.example.test/%zz\": invalid URL escape "
            "\"%zz\"");
}

}  // namespace
}  // namespace tarnwick::client::testing
