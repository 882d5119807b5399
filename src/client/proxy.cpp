/*
 * Decides which proxy a request uses and reads that proxy's address. ChooseProxy sends loopback
 * targets direct, then consults the environment, and turns to the system's settings only when no
 * proxy variable is set; each source has its own bypass rules, in BypassesProxy and
 * SystemBypasses. The choice is still raw text until ParseProxy splits it into a ProxyEndpoint.
 * RequestProxy joins the two steps for a real request, so that an unusable proxy setting stops it
 * before anything is sent.
 */
#include "client/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "client/ip_literal.h"
#include "client/uri_reference.h"
#include "platform/env.h"

namespace tarnwick::client {
namespace {

// The value of the first of `upper` and `lower` that is set and not empty,
// with its name.
ProxyChoice FirstSet(const EnvLookup& env, std::string_view upper, std::string_view lower) {
  // An upper-case variable that is set but empty does not hide the lower-case one. The value lands
  // in `url` even for NO_PROXY, where it is a list and not an address.
  for (std::string_view name : {upper, lower}) {
    if (auto v = env(name); v && !v->empty()) {
      return {*v, std::string(name)};
    }
  }
  return {};
}

// Refuses the empty text and signs; std::from_chars alone would accept "-1".
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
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
    // Only a target written as an IP address can lie in a network; host names are not resolved for
    // this.
    return target.ip && target.ip->InPrefix(*net, prefix);
  }
  // The colons of a bare IPv6 address are part of it; a "[" that no "]"
  // closes names no host.
  auto split = SplitHostPort(entry, ManyColons::kAllHost);
  if (!split) {
    return false;
  }
  std::string_view host = split->host;
  std::string_view port = split->Port();
  if (host.empty()) {
    return false;
  }
  // Without a port the entry covers every port; "example.com:8443" covers only a target whose
  // effective port is 8443.
  if (!port.empty() && port != target.EffectivePort()) {
    return false;
  }
  // Addresses are compared by value, so "::1" also matches "0:0:0:0:0:0:0:1". An address entry
  // ends here and never reaches the suffix rules for names.
  if (auto ip = ParseIP(host)) {
    return target.ip && target.ip->bits == ip->bits && target.ip->bytes == ip->bytes;
  }
  // "*.example.com" becomes ".example.com" and so takes the subdomains-only branch; a plain
  // "example.com" goes on to the last line and covers the domain itself too.
  if (host.starts_with("*.")) {
    host.remove_prefix(1);
  }
  if (host.front() == '.') {
    // ".example.com" covers the subdomains only.
    return target.host.size() > host.size() && target.host.ends_with(host);
  }
  return IsDomainOrSubdomain(target.host, host);
}

// Judges by the name or the literal address alone: a name that merely resolves to a loopback
// address does not count.
bool IsLoopback(const URLParts& target) {
  if (target.host == "localhost" || target.host.ends_with(".localhost")) {
    return true;
  }
  return target.ip && target.ip->IsLoopback();
}

bool IsSpaceOrSep(char c, std::string_view seps) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || seps.find(c) != std::string_view::npos;
}

// The entries of a list separated by any of `seps` or white space.
std::vector<std::string_view> ListEntries(std::string_view list, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSpaceOrSep(list[i], seps)) {
      ++i;
    }
    std::size_t start = i;
    while (i < list.size() && !IsSpaceOrSep(list[i], seps)) {
      ++i;
    }
    // Runs of separators yield no empty entries. The views point into `list`, which must outlive
    // them.
    if (i > start) {
      out.push_back(list.substr(start, i - start));
    }
  }
  return out;
}

// Matches `text` against `pattern`, where '*' stands for any run of
// characters and '?' for one; both already in lower case.
bool Glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // `star` is the last '*' passed and `resume` the text position its run ends at. On a mismatch
  // the run grows by one character and matching restarts behind the star. For "*.b" against
  // "a.b.b", the first ".b" uses up the pattern too early, so the star's run grows from "a" to
  // "a.b" and the second ".b" matches.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern may only be stars, each standing for
  // nothing: "a*" matches "a".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must exist: "%4" fails here, while "%41" has its last digit at index 2 of 3 and
    // gives "A".
    if (i + 2 >= s.size()) {
      return std::nullopt;
    }
    int hi = HexDigit(s[i + 1]);
    int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

int DefaultProxyPort(std::string_view scheme) {
  if (scheme == "http") {
    return 80;
  }
  if (scheme == "https") {
    return 443;
  }
  return 1080;  // the socks family
}

}  // namespace

bool BypassesProxy(const URLParts& target, std::string_view no_proxy) {
  for (std::string_view raw : Split(no_proxy, ',')) {
    // Lower case is needed because MatchesEntry compares bytes. The string lives through the call
    // that views it.
    std::string entry = AsciiLower(TrimSpace(raw));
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

ProxyChoice ChooseProxy(const URLParts& target, const EnvLookup& env,
                        const SystemProxyLookup& system) {
  // Comes before every setting, so no variable or system entry can send loopback traffic to a
  // proxy.
  if (IsLoopback(target)) {
    return {};
  }
  ProxyChoice https = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  ProxyChoice http = FirstSet(env, "HTTP_PROXY", "http_proxy");
  ProxyChoice no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  // A NO_PROXY on its own is enough to enter this branch: both proxy values are then empty, the
  // result is a direct connection, and the system is not asked.
  if (!https.url.empty() || !http.url.empty() || !no_proxy.url.empty()) {
    ProxyChoice proxy;
    if (target.scheme == "https") {
      proxy = std::move(https);
    } else if (target.scheme == "http") {
      // REQUEST_METHOD marks a CGI process, where a client's "Proxy" header arrives as HTTP_PROXY.
      // The variable is then not a setting of this machine and is left out; HTTPS_PROXY cannot be
      // filled that way.
      auto cgi = env("REQUEST_METHOD");
      if (!cgi || cgi->empty()) {
        proxy = std::move(http);
      }
    }
    // There is no fallback between the two variables: an http target with only HTTPS_PROXY set
    // goes direct.
    if (proxy.url.empty() || BypassesProxy(target, no_proxy.url)) {
      return {};
    }
    return proxy;
  }
  // `system` may be null, as ProxyFor passes it, when only the environment is to count.
  if (!system || (target.scheme != "http" && target.scheme != "https")) {
    return {};
  }
  std::optional<SystemProxySettings> settings = system();
  if (!settings || SystemBypasses(target, settings->bypass)) {
    return {};
  }
  std::string url = ProxyFromSystemList(target, settings->proxy);
  if (url.empty()) {
    return {};
  }
  return {std::move(url), std::string(kSystemProxySource)};
}

std::string ProxyFor(const URLParts& target, const EnvLookup& env) {
  return ChooseProxy(target, env, nullptr).url;
}

std::string ProxyFromSystemList(const URLParts& target, std::string_view list) {
  std::optional<std::string_view> own;
  std::optional<std::string_view> any;
  std::optional<std::string_view> socks;
  for (std::string_view entry : ListEntries(list, ";")) {
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!any) {
        any = entry;
      }
      continue;
    }
    std::string scheme = AsciiLower(entry.substr(0, eq));
    std::string_view value = entry.substr(eq + 1);
    // "https=" names no proxy and is passed over, so a bare or socks entry can still apply.
    if (value.empty()) {
      continue;
    }
    if (scheme == target.scheme && !own) {
      own = value;
    } else if (scheme == "socks" && !socks) {
      socks = value;
    }
  }
  if (own || any) {
    std::string_view value = own ? *own : *any;
    return value.find("://") != std::string_view::npos ? std::string(value)
                                                       : "http://" + std::string(value);
  }
  if (socks) {
    return socks->find("://") != std::string_view::npos ? std::string(*socks)
                                                        : "socks://" + std::string(*socks);
  }
  return {};
}

bool SystemBypasses(const URLParts& target, std::string_view bypass) {
  const std::string port = target.EffectivePort();
  for (std::string_view raw : ListEntries(bypass, ";,")) {
    std::string entry = AsciiLower(raw);
    if (entry == "<local>") {
      // Covers names without a dot, such as "intranet". The address test keeps out IPv6 literals,
      // which have no dot either.
      if (!target.ip && target.host.find('.') == std::string::npos) {
        return true;
      }
      continue;
    }
    std::string_view pattern = entry;
    if (std::size_t scheme = pattern.find("://"); scheme != std::string_view::npos) {
      // An entry with a scheme applies to that scheme only, compared exactly and without
      // wildcards.
      if (pattern.substr(0, scheme) != target.scheme) {
        continue;
      }
      pattern.remove_prefix(scheme + 3);
    }
    // A ":port" suffix; the colons of a bare IPv6 pattern are part of it.
    auto split = SplitHostPort(pattern, ManyColons::kAllHost);
    if (!split) {
      continue;
    }
    std::string_view host_pattern = split->host;
    std::string_view port_pattern = split->Port();
    // The port may hold wildcards as well: "80*" covers 80 and 8080.
    if (host_pattern.empty() || (!port_pattern.empty() && !Glob(port_pattern, port))) {
      continue;
    }
    if (Glob(host_pattern, target.host)) {
      return true;
    }
  }
  return false;
}

std::string ProxyEndpoint::HostPort() const {
  // A colon in the host can only mean IPv6, whose brackets ParseProxy took off; without them the
  // port could not be told from the address.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

ErrorOr<ProxyEndpoint> ParseProxy(const ProxyChoice& choice,
                                  std::span<const std::string_view> supported) {
  // These errors name the setting and the reason but not the address, which may hold a password.
  auto invalid = [&](std::string_view reason) {
    return Fail(choice.source + ": invalid proxy address: " + std::string(reason));
  };
  std::string_view rest = TrimSpace(choice.url);
  ProxyEndpoint ep;
  ep.scheme = "http";
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, sep);
    // A scheme is a letter followed by letters, digits, "+", "-" or ".". An address without "://"
    // is taken as http.
    bool valid =
        !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!valid) {
      return invalid("malformed scheme");
    }
    ep.scheme = AsciiLower(scheme);
    rest.remove_prefix(sep + 3);
  }
  if (std::find(supported.begin(), supported.end(), ep.scheme) == supported.end()) {
    std::vector<std::string> names(supported.begin(), supported.end());
    return Fail(Format("%s: proxy scheme %q is not supported (supported: %s)",
                       {choice.source, ep.scheme, Join(names, ", ")}));
  }
  // The authority ends at a path, query or fragment; a proxy URL's path
  // means nothing and is ignored.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information and the first ":" in it ends the user name, so
  // "u:p@s:s@h:81" gives the password "p@s:s" and the host "h". Decoding comes after the split, so
  // an encoded ":" or "@" does not act as a separator.
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    std::size_t colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    auto password = PercentDecode(colon == std::string_view::npos ? std::string_view()
                                                                  : userinfo.substr(colon + 1));
    if (!user || !password) {
      return invalid("bad percent-encoding in the user information");
    }
    ep.user = std::move(*user);
    ep.password = std::move(*password);
    ep.has_credentials = true;
  }
  auto split = SplitHostPort(rest, ManyColons::kFirstEndsHost);
  if (!split) {
    return invalid("missing ']' in host");
  }
  if (split->bracketed) {
    if (!split->after.empty() && !split->after.starts_with(':')) {
      return invalid("unexpected text after the host");
    }
    auto ip = ReadIPAddress(split->host);
    if (!ip || ip->kind != IPLiteral::Kind::kIPv6) {
      return invalid("bad IPv6 address");
    }
  }
  std::string_view host = split->host;
  std::string_view port = split->Port();
  if (host.empty()) {
    return invalid("no host");
  }
  // Hosts are not percent-decoded, so "%" is refused along with white space, control characters
  // and the backslash.
  if (std::any_of(host.begin(), host.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7f || c == '%' || c == '\\';
      })) {
    return invalid("bad host");
  }
  ep.host = AsciiLower(host);
  ep.port = DefaultProxyPort(ep.scheme);
  if (!port.empty()) {
    int value = 0;
    // At most five digits keep the value well inside an int; "99999" passes that test and fails
    // the range check.
    if (!IsDigits(port) || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), value).ec != std::errc() ||
        value < 1 || value > 65535) {
      return invalid("port must be a number from 1 to 65535");
    }
    ep.port = value;
  }
  return ep;
}

ErrorOr<ProxyChoice> RequestProxy(const Context& ctx, Transport& transport, const URLParts& target,
                                  std::string_view url) {
  ProxyChoice choice = ChooseProxy(
      target, [](std::string_view name) { return platform::GetEnv(name); },
      [&]() { return transport.SystemProxy(ctx, url); });
  if (choice.url.empty()) {
    return ProxyChoice{};
  }
  // The parsed endpoint is discarded: this only makes a bad setting fail the request instead of
  // letting it go out direct. The caller gets the raw choice, and an empty one means no proxy.
  TW_RETURN_IF_ERROR(ParseProxy(choice, transport.ProxySchemes()));
  return choice;
}

}  // namespace tarnwick::client
