#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "client/transport.h"
#include "client/url.h"

namespace tarnwick::client {

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The proxy schemes each backend speaks. libcurl speaks them all; WinHTTP
// only talks to a proxy in plain HTTP (an https request goes through it with
// CONNECT).
inline constexpr std::array<std::string_view, 6> kLibcurlProxySchemes = {
    "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
inline constexpr std::array<std::string_view, 1> kWinHttpProxySchemes = {"http"};

// Names the operating system's settings as the source of a proxy in errors.
inline constexpr std::string_view kSystemProxySource = "system proxy settings";

// A request's proxy and where it came from.
struct ProxyChoice {
  std::string url;     // as configured (a URL or host:port); empty: direct
  std::string source;  // the variable that named it, or kSystemProxySource
};

// Reads the system's proxy settings for the request at hand.
using SystemProxyLookup = std::function<std::optional<SystemProxySettings>()>;

// The proxy for a request to `target`. Localhost and loopback addresses are
// always reached directly. When any of HTTPS_PROXY, HTTP_PROXY and NO_PROXY
// (each also in lower case) is set and not empty, the environment decides:
// HTTPS_PROXY for https, HTTP_PROXY for http, the upper-case name first and
// empty values counting as unset, with a direct connection for the hosts
// that NO_PROXY names and for other schemes. HTTP_PROXY is ignored when
// REQUEST_METHOD is set, because a CGI program gets HTTP_* variables from the
// headers of the request it serves. Otherwise `system` (when given) supplies
// the operating system's settings, read with ProxyFromSystemList and
// SystemBypasses.
ProxyChoice ChooseProxy(const URLParts& target, const EnvLookup& env,
                        const SystemProxyLookup& system);

// The URL of ChooseProxy from the environment alone.
std::string ProxyFor(const URLParts& target, const EnvLookup& env);

// True when `no_proxy` (comma-separated entries: "*", host names where
// "example.com" also covers its subdomains and ".example.com" only them, IP
// addresses, CIDR blocks, each optionally with ":port") says that `target`
// is reached directly.
bool BypassesProxy(const URLParts& target, std::string_view no_proxy);

// The proxy for `target` from a system proxy list, as a URL; empty when the
// list has none for its scheme. Entries are separated by ';' or white space
// and are "host[:port]" (for every scheme), "scheme=host[:port]" (for that
// scheme only) or "socks=host[:port]" (for the schemes that have no entry of
// their own); a host may carry a "scheme://" prefix naming the proxy's own
// protocol, which is otherwise http. Of several proxies for a scheme, the
// first is taken.
std::string ProxyFromSystemList(const URLParts& target, std::string_view list);

// True when the system bypass list `bypass` says that `target` is reached
// directly. Entries are separated by ';', ',' or white space; "<local>"
// covers host names without a dot; other entries are host patterns in any
// letter case where '*' stands for any run of characters and '?' for one,
// optionally with a "scheme://" prefix and a ":port" suffix that must match
// too.
bool SystemBypasses(const URLParts& target, std::string_view bypass);

// A proxy address taken apart.
struct ProxyEndpoint {
  std::string scheme;    // lower case; "http" when the address names none
  std::string host;      // lower case, without the brackets of an IPv6 literal
  int port = 0;          // the port given, or the scheme's default
  std::string user;      // percent-decoded; empty when none is given
  std::string password;  // percent-decoded
  bool has_credentials = false;

  // "host:port", with brackets around an IPv6 literal.
  std::string HostPort() const;
};

// Takes the proxy address of `choice` apart and checks that a backend that
// speaks `supported` can use it. Fails with "SOURCE: proxy scheme \"socks5\"
// is not supported (supported: http)" or "SOURCE: invalid proxy address:
// REASON"; the address itself, which may hold a password, is never part of
// the text.
ErrorOr<ProxyEndpoint> ParseProxy(const ProxyChoice& choice,
                                  std::span<const std::string_view> supported);

// The proxy for a request to `url` (whose parts are `target`) through
// `transport`, from the process environment and, when that names none, the
// transport's system settings: the address to put in HttpRequest::proxy
// (empty for a direct connection) and the variable or settings that named
// it. Fails as ParseProxy does.
ErrorOr<ProxyChoice> RequestProxy(const Context& ctx, Transport& transport, const URLParts& target,
                                  std::string_view url);

}  // namespace tarnwick::client
