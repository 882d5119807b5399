#include "client/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text.h"
#include "platform/env.h"

namespace tarnwick::client {
namespace {

std::string FirstSet(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  for (std::string_view name : {upper, lower}) {
    if (auto v = env(name); v && !v->empty()) {
      return *v;
    }
  }
  return {};
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Splits "host:port", "[v6]:port" and "[v6]" into host and port. A bare IPv6
// address (several colons, no brackets) is all host.
void SplitHostPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (!entry.empty() && entry.front() == '[') {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) {
      return;
    }
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (rest.size() > 1 && rest.front() == ':') {
      port = rest.substr(1);
    }
    return;
  }
  std::size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

bool MatchesEntry(const URLParts& target, std::string_view entry) {
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = ParseIP(entry.substr(0, slash));
    std::string_view bits = entry.substr(slash + 1);
    int prefix = -1;
    if (!net || !IsDigits(bits) ||
        std::from_chars(bits.data(), bits.data() + bits.size(), prefix).ec != std::errc()) {
      return false;
    }
    return target.ip && target.ip->InPrefix(*net, prefix);
  }
  std::string_view host;
  std::string_view port;
  SplitHostPort(entry, host, port);
  if (host.empty()) {
    return false;
  }
  if (!port.empty() && port != target.EffectivePort()) {
    return false;
  }
  if (auto ip = ParseIP(host)) {
    return target.ip && target.ip->bits == ip->bits && target.ip->bytes == ip->bytes;
  }
  if (host.starts_with("*.")) {
    host.remove_prefix(1);
  }
  if (host.front() == '.') {
    // ".example.com" covers the subdomains only.
    return target.host.size() > host.size() && target.host.ends_with(host);
  }
  return IsDomainOrSubdomain(target.host, host);
}

bool IsLoopback(const URLParts& target) {
  if (target.host == "localhost" || target.host.ends_with(".localhost")) {
    return true;
  }
  return target.ip && target.ip->IsLoopback();
}

}  // namespace

bool BypassesProxy(const URLParts& target, std::string_view no_proxy) {
  for (std::string_view raw : Split(no_proxy, ',')) {
    std::string entry = Lower(TrimSpace(raw));
    if (entry.empty()) {
      continue;
    }
    if (entry == "*") {
      return true;
    }
    if (MatchesEntry(target, entry)) {
      return true;
    }
  }
  return false;
}

std::string ProxyFor(const URLParts& target, const EnvLookup& env) {
  std::string proxy;
  if (target.scheme == "https") {
    proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    auto cgi = env("REQUEST_METHOD");
    if (!cgi || cgi->empty()) {
      proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
    }
  }
  if (proxy.empty() || IsLoopback(target)) {
    return {};
  }
  if (BypassesProxy(target, FirstSet(env, "NO_PROXY", "no_proxy"))) {
    return {};
  }
  return proxy;
}

std::string ProxyFor(const URLParts& target) {
  return ProxyFor(target, [](std::string_view name) { return platform::GetEnv(name); });
}

}  // namespace tarnwick::client
