// Which proxy a request takes, read from the environment, and a real request
// through a recording proxy on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "client/client.h"
#include "client/proxy.h"
#include "client/url.h"
#include "client_test_util.h"
#include "support/scoped_env.h"

namespace tarnwick::client::testing {
namespace {

using ::tarnwick::testing::ScopedEnv;

using Env = std::map<std::string, std::string>;

std::string Choose(const std::string& url, const Env& env) {
  auto target = ParseURL(url);
  EXPECT_TRUE(target.has_value()) << url;
  return ProxyFor(*target, [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) {
      return std::nullopt;
    }
    return it->second;
  });
}

TEST(ProxyTest, ChoiceFromTheEnvironment) {
  const std::string p = "http://proxy.test:3128";
  const std::string q = "http://other-proxy.test:8080";
  struct Case {
    std::string name;
    std::string url;
    Env env;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {"nothing set", "https://api.example.com/me", {}, ""},
      {"https uses HTTPS_PROXY", "https://api.example.com/me", {{"HTTPS_PROXY", p}}, p},
      {"https ignores HTTP_PROXY", "https://api.example.com/me", {{"HTTP_PROXY", p}}, ""},
      {"http uses HTTP_PROXY", "http://api.example.com/me", {{"HTTP_PROXY", p}}, p},
      {"http ignores HTTPS_PROXY", "http://api.example.com/me", {{"HTTPS_PROXY", p}}, ""},
      {"lower-case name", "https://api.example.com/me", {{"https_proxy", p}}, p},
      {"upper case wins",
       "https://api.example.com/me",
       {{"HTTPS_PROXY", p}, {"https_proxy", q}},
       p},
      {"empty upper case falls back",
       "https://api.example.com/me",
       {{"HTTPS_PROXY", ""}, {"https_proxy", q}},
       q},
      {"scheme in any case", "HTTPS://api.example.com/me", {{"HTTPS_PROXY", p}}, p},
      {"localhost never", "http://localhost:8080/me", {{"HTTP_PROXY", p}}, ""},
      {"name under localhost never", "http://api.localhost/me", {{"HTTP_PROXY", p}}, ""},
      {"127.0.0.1 never", "http://127.0.0.1:8080/me", {{"HTTP_PROXY", p}}, ""},
      {"all of 127/8 never", "http://127.9.8.7/me", {{"HTTP_PROXY", p}}, ""},
      {"::1 never", "http://[::1]:8080/me", {{"HTTP_PROXY", p}}, ""},
      {"other IPs do", "http://10.0.0.1/me", {{"HTTP_PROXY", p}}, p},
      {"HTTP_PROXY under CGI",
       "http://api.example.com/me",
       {{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}},
       ""},
      {"HTTPS_PROXY under CGI",
       "https://api.example.com/me",
       {{"HTTPS_PROXY", p}, {"REQUEST_METHOD", "GET"}},
       p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Choose(c.url, c.env), c.proxy);
  }
}

TEST(ProxyTest, NoProxyList) {
  const std::string p = "http://proxy.test:3128";
  struct Case {
    std::string url;
    std::string no_proxy;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/me", "*", true},
      {"https://api.example.com/me", "example.com", true},
      {"https://example.com/me", "example.com", true},
      {"https://notexample.com/me", "example.com", false},
      {"https://api.example.com/me", ".example.com", true},
      {"https://example.com/me", ".example.com", false},
      {"https://api.example.com/me", "*.example.com", true},
      {"https://API.Example.COM/me", " other.test , EXAMPLE.com ", true},
      {"https://api.example.com/me", "api.example.com:443", true},
      {"https://api.example.com:8443/me", "api.example.com:443", false},
      {"http://api.example.com/me", "api.example.com:80", true},
      {"https://10.1.2.3/me", "10.1.2.3", true},
      {"https://10.1.2.4/me", "10.1.2.3", false},
      {"https://10.1.2.3/me", "10.0.0.0/8", true},
      {"https://11.1.2.3/me", "10.0.0.0/8", false},
      {"https://[2001:db8::5]/me", "2001:db8::/32", true},
      {"https://[2001:db9::5]/me", "2001:db8::/32", false},
      {"https://[2001:db8::5]/me", "2001:db8::5", true},
      {"https://[2001:db8::5]:8443/me", "[2001:db8::5]:8443", true},
      {"https://api.example.com/me", "", false},
      {"https://api.example.com/me", ",,", false},
      {"https://api.example.com/me", "10.0.0.0/99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with NO_PROXY=" + c.no_proxy);
    EXPECT_EQ(Choose(c.url, {{"HTTPS_PROXY", p}, {"HTTP_PROXY", p}, {"NO_PROXY", c.no_proxy}}),
              c.direct ? "" : p);
    EXPECT_EQ(Choose(c.url, {{"HTTPS_PROXY", p}, {"HTTP_PROXY", p}, {"no_proxy", c.no_proxy}}),
              c.direct ? "" : p)
        << "lower-case name";
  }
}

TEST(ProxyTest, RequestsGoThroughTheProxyFromTheEnvironment) {
  // The proxy sees requests in absolute form: "GET http://example.invalid/me".
  TestServer proxy;
  Capture via_proxy;
  proxy.server().Get(".*", via_proxy.Reply(200, R"({"id":"via-proxy"})"));
  StartQuick(proxy);
  TestServer origin;
  Capture direct;
  origin.server().Get(".*", direct.Reply(200, R"({"id":"direct"})"));
  StartQuick(origin);
  const std::string origin_port = std::to_string(origin.port());

  struct Case {
    std::string name;
    std::string base;
    std::optional<std::string> no_proxy;
    std::string id;
    std::string proxied_target;  // as the proxy saw it; empty: direct
  };
  const std::vector<Case> cases = {
      {"a named host", "http://example.invalid", std::nullopt, "via-proxy",
       "http://example.invalid/me"},
      {"a named host outside NO_PROXY", "http://api.example.invalid:8080/v1", "other.invalid",
       "via-proxy", "http://api.example.invalid:8080/v1/me"},
      {"127.0.0.1", origin.url(), std::nullopt, "direct", ""},
      {"localhost", "http://localhost:" + origin_port, std::nullopt, "direct", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"HTTP_PROXY", proxy.url()},
                   {"http_proxy", std::nullopt},
                   {"REQUEST_METHOD", std::nullopt},
                   {"NO_PROXY", c.no_proxy},
                   {"no_proxy", std::nullopt}});
    std::size_t proxied = via_proxy.requests().size();
    std::size_t direct_before = direct.requests().size();
    auto me = MustNew(c.base).GetMe(TestContext(), "tok");
    ASSERT_TRUE(me.has_value()) << me.error().message();
    EXPECT_EQ(me->ID, c.id);
    if (c.proxied_target.empty()) {
      EXPECT_EQ(via_proxy.requests().size(), proxied);
      EXPECT_EQ(direct.requests().size(), direct_before + 1);
    } else {
      auto reqs = via_proxy.requests();
      ASSERT_EQ(reqs.size(), proxied + 1);
      EXPECT_EQ(reqs.back().target, c.proxied_target);
      EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer tok");
    }
  }
}

}  // namespace
}  // namespace tarnwick::client::testing
