// Redirects are followed by our own code: methods, bodies, credentials and
// the limit on their number.

#include <gtest/gtest.h>

#include "client/client.h"
#include "client_test_util.h"
#include "support/raw_http_server.h"

namespace tarnwick::client::testing {
namespace {

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    for (int status : {301, 302, 303, 307, 308}) {
      auto to_dest = [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", "/dest");
      };
      s.Get("/r" + std::to_string(status), to_dest);
      s.Post("/r" + std::to_string(status), to_dest);
    }
    s.Get("/dest", capture_.Reply(200, R"({"id":"dest"})"));
    s.Post("/dest", capture_.Reply(200, R"({"id":"dest"})"));
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      capture_.Record(req);
      if (n == 0) {
        res.set_content(R"({"id":"arrived"})", "application/json");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    s.Get("/relative/a/b", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "../dest?x=1");
    });
    s.Get("/relative/dest", capture_.Reply(200, "{}"));
    s.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "http://localhost:" + std::to_string(server_.port()) + "/back");
    });
    s.Get("/back", [this](const httplib::Request& req, httplib::Response& res) {
      capture_.Record(req);
      res.status = 302;
      res.set_header("Location", server_.url() + "/dest");
    });
    s.Get("/to-subdomain", [this](const httplib::Request& req, httplib::Response& res) {
      capture_.Record(req);
      res.status = 302;
      res.set_header("Location",
                     "http://api.localhost:" + std::to_string(server_.port()) + "/dest");
    });
    s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    s.Post("/post-to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Location", "file:///etc/passwd");
    });
    // No authority, and a path that starts with "//" once its dots are
    // removed: the target must not read back as a URL with a host.
    s.Get("/to-no-authority", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http:.///127.0.0.1:./x");
    });
    s.Get("/bad-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://[::1/x");
    });
    StartQuick(server_);
  }

  // Sends one request; `id` receives the "id" member of the final answer.
  ErrorOr<void> Request(const std::string& method, const std::string& path,
                        const std::optional<std::string>& payload, std::string* id = nullptr,
                        const std::string& base = "") {
    Client client = MustNew(base.empty() ? server_.url() : base);
    return client.requestJSON(TestContext(), method, path, "tok", payload,
                              [id](const json::Value& v) -> ErrorOr<void> {
                                MeResponse me;
                                TW_RETURN_IF_ERROR(Decode(v, me));
                                if (id != nullptr) {
                                  *id = me.ID;
                                }
                                return {};
                              });
  }

  TestServer server_;
  Capture capture_;
};

TEST_F(RedirectTest, MethodAndBodyByStatus) {
  struct Case {
    int status;
    std::string sent_method;
    std::string method;  // at the destination
    bool keeps_body;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {307, "POST", "POST", true}, {308, "POST", "POST", true}, {301, "GET", "GET", false},
      {303, "GET", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_method + " answered " + std::to_string(c.status));
    std::optional<std::string> payload;
    if (c.sent_method == "POST") {
      payload = R"({"results":{"A":true}})";
    }
    std::size_t before = capture_.requests().size();
    std::string id;
    auto result = Request(c.sent_method, "/r" + std::to_string(c.status), payload, &id);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(id, "dest");
    auto reqs = capture_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const RecordedRequest& r = reqs.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok") << "same host keeps the credentials";
    if (c.keeps_body) {
      EXPECT_EQ(r.body, *payload);
      EXPECT_EQ(OurHeaders(r), (std::set<std::string>{"authorization", "content-type"}));
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(OurHeaders(r), std::set<std::string>{"authorization"});
    }
  }
}

TEST_F(RedirectTest, TenRedirectsAreFollowedButNotEleven) {
  std::string id;
  auto ten = Request("GET", "/hop/10", std::nullopt, &id);
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(id, "arrived");

  std::size_t before = capture_.requests().size();
  auto eleven = Request("GET", "/hop/11", std::nullopt);
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().message(),
            "Get \"" + server_.url() + "/hop/0\": stopped after 10 redirects");
  EXPECT_EQ(FindAPIError(eleven.error()), nullptr);
  EXPECT_EQ(capture_.requests().size(), before + 11) << "the eleventh target is not requested";
}

TEST_F(RedirectTest, RelativeLocationIsResolvedAgainstTheRequestURL) {
  std::size_t before = capture_.requests().size();
  auto result = Request("GET", "/relative/a/b", std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  auto reqs = capture_.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back().target, "/relative/dest?x=1");
}

TEST_F(RedirectTest, CredentialsGoOnlyToTheSameHostOrItsSubdomains) {
  // 127.0.0.1 -> localhost (another host) -> 127.0.0.1: once dropped, the
  // Authorization header does not come back.
  std::size_t before = capture_.requests().size();
  auto away = Request("GET", "/to-localhost", std::nullopt);
  ASSERT_TRUE(away.has_value()) << away.error().message();
  auto reqs = capture_.requests();
  ASSERT_EQ(reqs.size(), before + 2);
  EXPECT_FALSE(reqs[before].HasHeader("Authorization")) << "at localhost";
  EXPECT_FALSE(reqs[before + 1].HasHeader("Authorization")) << "back at 127.0.0.1";

  // localhost -> api.localhost: a subdomain keeps it.
  before = capture_.requests().size();
  auto sub = Request("GET", "/to-subdomain", std::nullopt, nullptr,
                     "http://localhost:" + std::to_string(server_.port()));
  ASSERT_TRUE(sub.has_value()) << sub.error().message();
  reqs = capture_.requests();
  ASSERT_EQ(reqs.size(), before + 2);
  EXPECT_EQ(reqs[before + 1].Header("Authorization"), "Bearer tok");
}

TEST_F(RedirectTest, RefusedTargets) {
  struct Case {
    std::string path;
    std::string method;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/to-ftp", "GET", "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
      {"/to-file", "GET", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"/bad-location", "GET",
       "Get \"" + server_.url() +
           "/bad-location\": failed to parse Location header \"http://[::1/x\": parse "
           "\"http://[::1/x\": missing \"]\" in host"},
      {"/to-no-authority", "GET", "Get \"http:/.//127.0.0.1:./x\": no host in request URL"},
      // The original method names the failure even after a 303 made it a GET.
      {"/post-to-ftp", "POST",
       "Post \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = Request(c.method, c.path, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(FindAPIError(result.error()), nullptr);
  }
}

// Hosts are compared in their normal form: with an IPv6 literal as the base
// URL, a redirect to the same address, however it is written, keeps the
// token; another host never gets it.
TEST(RedirectIPv6Test, SameAddressKeepsTheTokenOtherHostsDoNot) {
  using tarnwick::testing::RawHttpServer;
  using tarnwick::testing::RawReply;
  using tarnwick::testing::RawRequest;
  RawHttpServer other([](const RawRequest&) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"};
  });
  ASSERT_TRUE(other.ok());
  int port = 0;
  auto redirect = [&](const std::string& location) {
    return RawReply{"HTTP/1.1 302 Found\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
  };
  RawHttpServer v6(
      [&](const RawRequest& req) {
        const std::string p = std::to_string(port);
        if (req.target == "/relative") {
          return redirect("/dest");
        }
        if (req.target == "/long-form") {
          return redirect("http://[0000:0000:0000:0000:0000:0000:0000:0001]:" + p + "/dest");
        }
        if (req.target == "/zeros-dropped") {
          return redirect("http://[0:0:0:0:0:0:0:1]:" + p + "/dest");
        }
        if (req.target == "/to-ipv4") {
          return redirect(other.url() + "/dest");
        }
        return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"};
      },
      RawHttpServer::Family::kIPv6);
  if (!v6.ok()) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  port = v6.port();
  auto authorization = [](const RawHttpServer& s, const std::string& target) -> std::string {
    std::string found = "(no request)";
    for (const auto& r : s.requests()) {
      if (r.target == target) {
        std::size_t at = r.head.find("\r\nAuthorization: ");
        found = at == std::string::npos
                    ? ""
                    : r.head.substr(at + 17, r.head.find("\r\n", at + 2) - at - 17);
      }
    }
    return found;
  };
  struct Case {
    std::string path;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"/relative", true}, {"/long-form", true}, {"/zeros-dropped", true}, {"/to-ipv4", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Client client = MustNew(v6.url());
    std::size_t before = v6.requests().size() + other.requests().size();
    auto result = client.requestJSON(TestContext(), "GET", c.path, "tok", std::nullopt, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(v6.requests().size() + other.requests().size(), before + 2);
    const RawHttpServer& dest = c.keeps ? v6 : other;
    EXPECT_EQ(authorization(dest, "/dest"), c.keeps ? "Bearer tok" : "");
    if (c.keeps) {
      EXPECT_EQ(authorization(v6, c.path), "Bearer tok");
    }
  }
}

// A body that carries a secret (a refresh token, a device code) is repeated
// by a 307 or 308 only to the same host; other bodies follow the redirect.
TEST(RedirectSecretBodyTest, SecretBodiesStayWithTheirHost) {
  TestServer server;
  Capture capture;
  const std::string other_host = "http://localhost:" + std::to_string(server.port());
  for (int status : {302, 307, 308}) {
    for (std::string where : {"same", "other"}) {
      server.server().Post("/" + where + std::to_string(status) + R"((/.*))",
                           [&, status, where](const httplib::Request& req, httplib::Response& res) {
                             res.status = status;
                             std::string base = where == "same" ? server.url() : other_host;
                             res.set_header("Location", base + "/dest" + req.matches[1].str());
                           });
    }
  }
  server.server().Post(R"(/dest/.*)", capture.Reply(200, R"({"access_token":"a"})"));
  server.server().Get(R"(/dest/.*)", capture.Reply(200, R"({"access_token":"a"})"));
  StartQuick(server);

  struct Case {
    std::string base;  // the path before the operation's own
    bool followed;
    std::string sent_body;  // at the destination
  };
  const std::string secret = R"({"refresh_token":"r3fresh"})";
  const std::vector<Case> cases = {
      {"/same307", true, secret}, {"/same308", true, secret}, {"/other307", false, ""},
      {"/other308", false, ""},   {"/other302", true, ""},    {"/same302", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Client client = MustNew(server.url() + c.base);
    std::size_t before = capture.requests().size();
    auto refreshed = client.RefreshByBody(TestContext(), "r3fresh");
    if (!c.followed) {
      ASSERT_FALSE(refreshed.has_value());
      EXPECT_EQ(refreshed.error().message(),
                "Post \"" + other_host +
                    "/dest/auth/refresh\": redirect to another host refused: the request body "
                    "carries a secret");
      EXPECT_EQ(FindAPIError(refreshed.error()), nullptr);
      EXPECT_EQ(capture.requests().size(), before) << "the secret went to the other host";
      continue;
    }
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
    auto reqs = capture.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().body, c.sent_body);
  }

  // The device code is as secret as a refresh token.
  auto polled = MustNew(server.url() + "/other307").PollDeviceToken(TestContext(), "dev1ce");
  ASSERT_FALSE(polled.has_value());
  EXPECT_NE(polled.error().message().find("redirect to another host refused"), std::string::npos);

  // A body without a secret goes along to the other host.
  std::size_t before = capture.requests().size();
  auto submitted = MustNew(server.url() + "/other307").SubmitFinal(TestContext(), "s1", "lab");
  ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
  auto reqs = capture.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back().body, "{}");
  EXPECT_FALSE(reqs.back().HasHeader("Authorization"));
}

// Another port on the same host may be another service: a redirect there
// takes neither the bearer token nor a secret body along.
TEST(RedirectPortTest, SecretsStayWithTheirPort) {
  TestServer server;
  TestServer other;
  Capture at_other;
  other.server().Get(".*", at_other.Reply(200, R"({"id":"other"})"));
  other.server().Post(".*", at_other.Reply(200, R"({"access_token":"a"})"));
  StartQuick(other);
  const std::string other_base = "http://127.0.0.1:" + std::to_string(other.port());
  for (int status : {301, 302, 303, 307, 308}) {
    auto to_other = [status, other_base](const httplib::Request& req, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", other_base + "/dest" + req.matches[1].str());
    };
    server.server().Get("/port" + std::to_string(status) + R"((/.*))", to_other);
    server.server().Post("/port" + std::to_string(status) + R"((/.*))", to_other);
  }
  StartQuick(server);

  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::size_t before = at_other.requests().size();
    auto me = MustNew(server.url() + "/port" + std::to_string(status))
                  .GetMe(TestContext(), "s3cret-token");
    ASSERT_TRUE(me.has_value()) << me.error().message();
    EXPECT_EQ(me->ID, "other");
    auto reqs = at_other.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(reqs.back().target, "/dest/me");
    EXPECT_FALSE(reqs.back().HasHeader("Authorization")) << "the token went to another port";
  }

  // The refresh token is repeated by a 307 or 308 only to its own port.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    std::size_t before = at_other.requests().size();
    auto refreshed = MustNew(server.url() + "/port" + std::to_string(status))
                         .RefreshByBody(TestContext(), "r3fresh");
    ASSERT_FALSE(refreshed.has_value());
    EXPECT_EQ(refreshed.error().message(),
              "Post \"" + other_base +
                  "/dest/auth/refresh\": redirect to another port refused: the request body "
                  "carries a secret");
    EXPECT_EQ(FindAPIError(refreshed.error()), nullptr);
    EXPECT_EQ(at_other.requests().size(), before) << "the refresh token went to another port";
  }
  // A 302 or 303 turns it into a GET without the body, which may go.
  std::size_t before = at_other.requests().size();
  auto as_get = MustNew(server.url() + "/port303").RefreshByBody(TestContext(), "r3fresh");
  ASSERT_TRUE(as_get.has_value()) << as_get.error().message();
  auto reqs = at_other.requests();
  ASSERT_EQ(reqs.size(), before + 1);
  EXPECT_EQ(reqs.back().method, "GET");
  EXPECT_EQ(reqs.back().body, "");
}

// Nothing that went over TLS goes on in the clear: a redirect from https to
// http is refused before anything is sent there.
TEST(RedirectDowngradeTest, HttpsToHttpIsRefused) {
  if (!tarnwick::testing::TlsTestServerAvailable()) {
    GTEST_SKIP() << "no TLS test server in this build";
  }
  TestServer plain;
  Capture capture;
  plain.server().Get(".*", capture.Reply(200, "{}"));
  plain.server().Post(".*", capture.Reply(200, "{}"));
  StartQuick(plain);
  TlsTestServer tls;
  const std::string target = "http://user:pw@127.0.0.1:" + std::to_string(plain.port()) + "/me";
  for (int status : {301, 302, 307}) {
    tls.server().Get("/r" + std::to_string(status) + "/me",
                     [status, target](const httplib::Request&, httplib::Response& res) {
                       res.status = status;
                       res.set_header("Location", target);
                     });
  }
  StartQuick(tls);
  ClientOptions insecure;
  insecure.insecure = true;
  for (int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    auto me = MustNew(tls.url() + "/r" + std::to_string(status), insecure)
                  .GetMe(TestContext(), "s3cret-token");
    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().message(),
              "Get \"http://user:***@127.0.0.1:" + std::to_string(plain.port()) +
                  "/me\": redirect from https to http refused");
    EXPECT_EQ(FindAPIError(me.error()), nullptr);
  }
  EXPECT_TRUE(capture.requests().empty());
}

TEST(RedirectLocationTest, LocationThatDoesNotParseIsShownWithoutItsPassword) {
  TestServer server;
  server.server().Get("/bad", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://user:s3cret@host/a b");
  });
  StartQuick(server);
  auto result =
      MustNew(server.url()).requestJSON(TestContext(), "GET", "/bad", "", std::nullopt, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Get \"" + server.url() +
                "/bad\": failed to parse Location header \"http://user:***@host/a b\": parse "
                "\"http://user:***@host/a b\": invalid character \" \" at offset 22");
}

}  // namespace
}  // namespace tarnwick::client::testing
