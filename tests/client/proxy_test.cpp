// Which proxy a request takes, read from the environment, and a real request
// through a recording proxy on loopback.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "client/client.h"
#include "client/proxy.h"
#include "client/url.h"
#include "client_test_util.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"

namespace tarnwick::client::testing {
namespace {

using ::tarnwick::testing::ScopedEnv;

using Env = std::map<std::string, std::string>;

// An absolute-form request target as a proxy saw it, without the http
// default port that some clients (Wine's WinHTTP) write out.
std::string WithoutDefaultPort(std::string target) {
  if (auto at = target.find(":80/");
      at != std::string::npos && target.find("http://") != std::string::npos) {
    target.erase(at, 3);
  }
  return target;
}

// Clears every proxy variable for one test. Windows' variable names ignore
// letter case, so the lower-case names are cleared before anything is set:
// clearing http_proxy after setting HTTP_PROXY would clear both.
ScopedEnv ClearProxyEnv() {
  return ScopedEnv({{"HTTP_PROXY", std::nullopt},
                    {"http_proxy", std::nullopt},
                    {"HTTPS_PROXY", std::nullopt},
                    {"https_proxy", std::nullopt},
                    {"REQUEST_METHOD", std::nullopt},
                    {"NO_PROXY", std::nullopt},
                    {"no_proxy", std::nullopt}});
}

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

// The system's settings count only when no proxy variable is set; loopback
// is never proxied, whatever they say.
TEST(ProxyTest, SystemSettingsWhenTheEnvironmentNamesNone) {
  const SystemProxySettings corp{"http=corp:8080;https=secure-corp:8443", "<local>;*.intra.test"};
  struct Case {
    std::string name;
    std::string url;
    Env env;
    std::optional<SystemProxySettings> system;
    ProxyChoice want;
  };
  const std::string system_source(kSystemProxySource);
  const std::vector<Case> cases = {
      {"system proxy for https",
       "https://api.example.com/me",
       {},
       corp,
       {"http://secure-corp:8443", system_source}},
      {"system proxy for http",
       "http://api.example.com/me",
       {},
       corp,
       {"http://corp:8080", system_source}},
      {"no system settings", "https://api.example.com/me", {}, std::nullopt, {}},
      {"a script that says direct", "https://api.example.com/me", {}, SystemProxySettings{}, {}},
      {"the system's bypass list", "https://wiki.intra.test/me", {}, corp, {}},
      {"<local> for a name without a dot", "https://intranet/me", {}, corp, {}},
      {"loopback never", "https://127.0.0.1:8443/me", {}, SystemProxySettings{"corp:8080", ""}, {}},
      {"localhost never", "http://localhost:8080/me", {}, SystemProxySettings{"corp:8080", ""}, {}},
      {"the environment's proxy wins",
       "https://api.example.com/me",
       {{"HTTPS_PROXY", "http://env-proxy:3128"}},
       corp,
       {"http://env-proxy:3128", "HTTPS_PROXY"}},
      {"the lower-case name is named",
       "https://api.example.com/me",
       {{"https_proxy", "http://env-proxy:3128"}},
       corp,
       {"http://env-proxy:3128", "https_proxy"}},
      {"a proxy variable for the other scheme still rules",
       "https://api.example.com/me",
       {{"HTTP_PROXY", "http://env-proxy:3128"}},
       corp,
       {}},
      {"NO_PROXY alone still rules",
       "https://api.example.com/me",
       {{"NO_PROXY", "other.test"}},
       corp,
       {}},
      {"empty variables count as unset",
       "https://api.example.com/me",
       {{"HTTPS_PROXY", ""}, {"NO_PROXY", ""}},
       corp,
       {"http://secure-corp:8443", system_source}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = ParseURL(c.url);
    ASSERT_TRUE(target.has_value());
    bool asked = false;
    ProxyChoice got = ChooseProxy(
        *target,
        [&](std::string_view name) -> std::optional<std::string> {
          auto it = c.env.find(std::string(name));
          return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        [&]() {
          asked = true;
          return c.system;
        });
    EXPECT_EQ(got.url, c.want.url);
    EXPECT_EQ(got.source, c.want.source);
    bool env_set =
        std::any_of(c.env.begin(), c.env.end(), [](const auto& kv) { return !kv.second.empty(); });
    if (env_set || target->host == "localhost" || target->ip) {
      EXPECT_FALSE(asked) << "the system is asked only when it decides";
    }
  }
}

TEST(ProxyTest, SystemProxyList) {
  struct Case {
    std::string list;
    std::string https;  // the proxy for an https request
    std::string http;   // for an http request
  };
  const std::vector<Case> cases = {
      {"proxy:8080", "http://proxy:8080", "http://proxy:8080"},
      {"proxy", "http://proxy", "http://proxy"},
      {"http=a:1;https=b:2", "http://b:2", "http://a:1"},
      {"HTTPS=b:2", "http://b:2", ""},
      {"http=a:1", "", "http://a:1"},
      {"ftp=f:21", "", ""},
      {"first:1; second:2", "http://first:1", "http://first:1"},
      {"first:1 second:2", "http://first:1", "http://first:1"},
      {"https=b:2;fallback:3", "http://b:2", "http://fallback:3"},
      {"socks=s:1080", "socks://s:1080", "socks://s:1080"},
      {"http=a:1;socks=s:1080", "socks://s:1080", "http://a:1"},
      {"https=https://b:443", "https://b:443", ""},
      {"http://plain:3128", "http://plain:3128", "http://plain:3128"},
      {"https=;http=a:1", "", "http://a:1"},
      {"", "", ""},
      {" ; ", "", ""},
  };
  auto https = ParseURL("https://api.example.com/me").value();
  auto http = ParseURL("http://api.example.com/me").value();
  for (const auto& c : cases) {
    SCOPED_TRACE("list \"" + c.list + "\"");
    EXPECT_EQ(ProxyFromSystemList(https, c.list), c.https);
    EXPECT_EQ(ProxyFromSystemList(http, c.list), c.http);
  }
}

TEST(ProxyTest, SystemBypassList) {
  struct Case {
    std::string url;
    std::string bypass;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"https://intranet/me", "<local>", true},
      {"https://INTRANET/me", "<LOCAL>", true},
      {"https://intranet.corp/me", "<local>", false},
      {"https://10.1.2.3/me", "<local>", false},
      {"https://api.corp.example/me", "*.corp.example", true},
      {"https://corp.example/me", "*.corp.example", false},
      {"https://API.Corp.Example/me", "*.CORP.example", true},
      {"https://10.1.2.3/me", "10.*", true},
      {"https://110.1.2.3/me", "10.*", false},
      {"https://my-contoso-host/me", "*contoso*", true},
      {"https://host7.test/me", "host?.test", true},
      {"https://host77.test/me", "host?.test", false},
      {"https://b.test/me", "a.test;b.test", true},
      {"https://b.test/me", "a.test, b.test", true},
      {"https://b.test/me", "a.test \t b.test", true},
      {"https://b.test/me", "a.test", false},
      {"https://b.test/me", "https://b.test", true},
      {"https://b.test/me", "http://b.test", false},
      {"https://b.test:8443/me", "b.test:8443", true},
      {"https://b.test/me", "b.test:8443", false},
      {"https://b.test/me", "b.test:443", true},
      {"https://[2001:db8::1]/me", "2001:db8::*", true},
      {"https://[2001:db8::1]:8443/me", "[2001:db8::1]:8443", true},
      {"https://b.test/me", "", false},
      {"https://b.test/me", ";;", false},
      {"https://b.test/me", "*", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with bypass \"" + c.bypass + "\"");
    auto target = ParseURL(c.url);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(SystemBypasses(*target, c.bypass), c.direct);
  }
}

TEST(ProxyTest, ProxyAddressesAreTakenApart) {
  struct Case {
    std::string proxy;
    std::string scheme;
    std::string host_port;
    std::string user;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"http://proxy.test:3128", "http", "proxy.test:3128", "", ""},
      {"proxy.test:3128", "http", "proxy.test:3128", "", ""},
      {"http://proxy.test", "http", "proxy.test:80", "", ""},
      {"HTTP://Proxy.Test:3128/", "http", "proxy.test:3128", "", ""},
      {"http://user:pass@proxy.test:3128", "http", "proxy.test:3128", "user", "pass"},
      {"http://us%65r:p%40ss%3Aw%2F@proxy.test:3128", "http", "proxy.test:3128", "user", "p@ss:w/"},
      {"http://DOMAIN%5Cuser:pa:ss@proxy.test", "http", "proxy.test:80", "DOMAIN\\user", "pa:ss"},
      {"http://user@proxy.test", "http", "proxy.test:80", "user", ""},
      {"http://a@b:c@proxy.test", "http", "proxy.test:80", "a@b", "c"},
      {"http://[::1]:3128", "http", "[::1]:3128", "", ""},
      {"socks5h://proxy.test", "socks5h", "proxy.test:1080", "", ""},
      {"https://proxy.test", "https", "proxy.test:443", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto ep = ParseProxy({c.proxy, "HTTPS_PROXY"}, kLibcurlProxySchemes);
    ASSERT_TRUE(ep.has_value()) << ep.error().message();
    EXPECT_EQ(ep->scheme, c.scheme);
    EXPECT_EQ(ep->HostPort(), c.host_port);
    EXPECT_EQ(ep->user, c.user);
    EXPECT_EQ(ep->password, c.password);
    EXPECT_EQ(ep->has_credentials, c.proxy.find('@') != std::string::npos);
  }
}

// Each backend refuses the proxies it cannot speak, naming the variable and
// never showing the address, which may hold a password.
TEST(ProxyTest, UnusableProxiesAreRefused) {
  const std::vector<std::string_view> winhttp(kWinHttpProxySchemes.begin(),
                                              kWinHttpProxySchemes.end());
  const std::vector<std::string_view> libcurl(kLibcurlProxySchemes.begin(),
                                              kLibcurlProxySchemes.end());
  struct Case {
    std::string proxy;
    std::vector<std::string_view> supported;
    std::string error;  // empty: accepted
  };
  const std::string all = "http, https, socks4, socks4a, socks5, socks5h";
  const std::vector<Case> cases = {
      {"socks5://u:s3cret@proxy.test:1080", winhttp,
       "HTTPS_PROXY: proxy scheme \"socks5\" is not supported (supported: http)"},
      {"https://u:s3cret@proxy.test", winhttp,
       "HTTPS_PROXY: proxy scheme \"https\" is not supported (supported: http)"},
      {"SOCKS4://proxy.test", winhttp,
       "HTTPS_PROXY: proxy scheme \"socks4\" is not supported (supported: http)"},
      {"http://u:s3cret@proxy.test:3128", winhttp, ""},
      {"proxy.test:3128", winhttp, ""},
      {"socks5://u:s3cret@proxy.test:1080", libcurl, ""},
      {"socks5h://proxy.test", libcurl, ""},
      {"socks4a://proxy.test", libcurl, ""},
      {"https://proxy.test", libcurl, ""},
      {"ftp://u:s3cret@proxy.test", libcurl,
       "HTTPS_PROXY: proxy scheme \"ftp\" is not supported (supported: " + all + ")"},
      {"http://u:s3cret@proxy.test:99999", libcurl,
       "HTTPS_PROXY: invalid proxy address: port must be a number from 1 to 65535"},
      {"http://u:s3cret@proxy.test:0", libcurl,
       "HTTPS_PROXY: invalid proxy address: port must be a number from 1 to 65535"},
      {"http://u:s3cret@proxy.test:http", libcurl,
       "HTTPS_PROXY: invalid proxy address: port must be a number from 1 to 65535"},
      {"http://u:s3cret@", libcurl, "HTTPS_PROXY: invalid proxy address: no host"},
      {"http://u:s3cr%zzet@proxy.test", libcurl,
       "HTTPS_PROXY: invalid proxy address: bad percent-encoding in the user information"},
      {"http://u:s3cret@[::1", libcurl, "HTTPS_PROXY: invalid proxy address: missing ']' in host"},
      {"1http://u:s3cret@proxy.test", libcurl,
       "HTTPS_PROXY: invalid proxy address: malformed scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto ep = ParseProxy({c.proxy, "HTTPS_PROXY"}, c.supported);
    if (c.error.empty()) {
      EXPECT_TRUE(ep.has_value()) << ep.error().message();
      continue;
    }
    ASSERT_FALSE(ep.has_value());
    EXPECT_EQ(ep.error().message(), c.error);
    EXPECT_EQ(ep.error().message().find("s3cret"), std::string::npos);
  }
}

// A request through a proxy the backend cannot speak fails before anything
// is sent, in the form of every request failure, exit status 1.
TEST(ProxyTest, ARequestThroughAnUnsupportedProxyFailsUpFront) {
  TestServer origin;
  Capture capture;
  origin.server().Get(".*", capture.Reply(200, "{}"));
  StartQuick(origin);
  ScopedEnv cleared = ClearProxyEnv();
  ScopedEnv env("HTTP_PROXY", "ftp://u:s3cret@127.0.0.1:1");
  const std::string url = "http://api.example.invalid:" + std::to_string(origin.port());
  auto me = MustNew(url).GetMe(TestContext(), "tok");
  ASSERT_FALSE(me.has_value());
  EXPECT_TRUE(me.error().message().starts_with("Get \"" + url +
                                               "/me\": HTTP_PROXY: proxy scheme \"ftp\" is not "
                                               "supported (supported: "))
      << me.error().message();
  EXPECT_EQ(me.error().message().find("s3cret"), std::string::npos);
  EXPECT_TRUE(capture.requests().empty());
}

// The password of a proxy address, or a user name without one, is masked in
// every failure, whatever else is wrong with the address and whichever layer
// (our own reader or the HTTP library) finds the fault.
TEST(ProxyTest, FailuresNeverShowTheProxysSecret) {
  const std::vector<std::string> proxies = {
      "http://user:s3 cret@127.0.0.1:1",    "http://user:s3\tcret@127.0.0.1:1",
      "user:s3 cret@127.0.0.1:1",           "http://s3cretT0KEN@127.0.0.1:1",
      "http://user:s3cret@127.0.0.1:99999", "http://user:s3/cret@127.0.0.1:1",
  };
  ScopedEnv cleared = ClearProxyEnv();
  for (const auto& p : proxies) {
    SCOPED_TRACE(p);
    ScopedEnv env("HTTP_PROXY", p);
    auto me = MustNew("http://api.example.invalid").GetMe(TestContext(), "tok");
    ASSERT_FALSE(me.has_value());
    const std::string& text = me.error().message();
    EXPECT_TRUE(text.starts_with("Get \"http://api.example.invalid/me\": ")) << text;
    EXPECT_EQ(text.find("s3"), std::string::npos) << text;
  }
}

// A proxy that wants a sign-in gets the user and password of its address,
// percent-decoded, and the request goes through.
TEST(ProxyTest, CredentialsFromTheProxyAddress) {
  using ::tarnwick::testing::RawConnection;
  using ::tarnwick::testing::RawServer;
  std::mutex mu;
  std::vector<std::string> seen;
  // "Basic " + base64("us@er:p@ss:w")
  const std::string expected = "proxy-authorization: basic dxnazxi6cebzczp3";
  RawServer proxy([&](RawConnection& c) {
    for (;;) {
      std::string req = c.ReadRequest();
      if (req.empty()) {
        return;
      }
      std::string lower = req;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      {
        std::lock_guard<std::mutex> lock(mu);
        seen.push_back(req.substr(0, req.find("\r\n")));
      }
      if (lower.find(expected) == std::string::npos) {
        if (!c.Send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                    "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")) {
          return;
        }
        continue;
      }
      c.Send(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n\r\n"
          "{\"id\":\"via-proxy\"}");
      return;
    }
  });
  ScopedEnv cleared = ClearProxyEnv();
  ScopedEnv env("HTTP_PROXY",
                "http://us%40er:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxy.port()));
  auto me = MustNew("http://example.invalid").GetMe(TestContext(), "tok");
  ASSERT_TRUE(me.has_value()) << me.error().message();
  EXPECT_EQ(me->ID, "via-proxy");
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(WithoutDefaultPort(seen.back()), "GET http://example.invalid/me HTTP/1.1");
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
    ScopedEnv cleared = ClearProxyEnv();
    ScopedEnv env({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", c.no_proxy}});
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
      EXPECT_EQ(WithoutDefaultPort(reqs.back().target), c.proxied_target);
      EXPECT_EQ(reqs.back().Header("Authorization"), "Bearer tok");
    }
  }
}

}  // namespace
}  // namespace tarnwick::client::testing
