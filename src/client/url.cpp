#include "client/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "client/ip_literal.h"
#include "client/uri_reference.h"

namespace tarnwick::client {
namespace {

// The authority of `text` ("//" after an optional scheme, up to the path),
// or nullopt when there is none.
std::optional<std::string_view> Authority(std::string_view text) {
  std::size_t start = 0;
  std::size_t colon = text.find(':');
  std::size_t slash = text.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < slash) {
    start = colon + 1;
  }
  if (text.substr(start, 2) != "//") {
    return std::nullopt;
  }
  std::string_view rest = text.substr(start + 2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// `s` with each valid "%XX" escape decoded; other bytes stay as they are.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Secrets shorter than this are masked only inside their whole address.
constexpr std::size_t kMinMaskedSecret = 4;

// The secret of the user information of a URL or proxy address: its
// password, or the user name when no password follows it (a token given as
// "https://TOKEN@host"), as [begin, end) offsets.
struct SecretSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool password = false;  // false: a lone user name

  bool Holds(std::size_t at) const { return at >= begin && at < end; }
};

// Finds the secret of `text` loosely, so that it is found in a text that does
// not parse as well: the user information ends at the last "@" of the
// authority, which starts after "://" (or "//", or at the beginning of a
// proxy address without a scheme) and ends at a "/", "?" or "#". In a text
// that does not parse, a "/", "?" or "#" may belong to the password, so
// there it ends at the last "@" of the whole text.
std::optional<SecretSpan> FindSecret(std::string_view text) {
  std::size_t start = 0;
  std::size_t delim = text.find_first_of("/?#");
  if (std::size_t sep = text.find("://"); sep != std::string_view::npos && sep <= delim) {
    start = sep + 3;
  } else if (text.starts_with("//")) {
    start = 2;
  }
  std::size_t end = text.find_first_of("/?#", start);
  std::size_t at = text.substr(start, end == text.npos ? text.npos : end - start).rfind('@');
  if (at == std::string_view::npos) {
    std::size_t last = text.rfind('@');
    if (last == std::string_view::npos || last < start || ParseUriReference(text)) {
      return std::nullopt;
    }
    at = last - start;
  }
  at += start;
  if (at == start) {
    return std::nullopt;  // "http://@host": nothing to hide
  }
  std::size_t colon = text.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) {
    return SecretSpan{start, at, false};
  }
  return SecretSpan{start + colon + 1, at, true};
}

// Explains why the parser stopped at `pos` in `text`, in words a user can act
// on; the parser itself only reports the position. Never quotes a byte of the
// password or of a lone user name.
std::string Diagnose(std::string_view text, std::size_t pos) {
  auto secret = FindSecret(text);
  auto in_secret = [&](std::size_t at) { return secret && secret->Holds(at); };
  const char* secret_name = secret && secret->password ? "password" : "user name";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      return "invalid control character in URL";
    }
  }
  // The parser stops on the byte after a bad "%", or at the end of the text.
  for (std::size_t back = 1; back <= 2 && back <= pos; ++back) {
    if (text[pos - back] == '%') {
      std::size_t start = pos - back;
      std::string_view esc = text.substr(start, 3);
      if (esc.size() < 3 || !IsHexDigit(esc[1]) || !IsHexDigit(esc[2])) {
        if (in_secret(start)) {
          return Format("invalid URL escape in %s", {secret_name});
        }
        return Format("invalid URL escape %q", {esc});
      }
    }
  }
  if (in_secret(pos)) {
    return Format("invalid character in %s", {secret_name});
  }
  if (auto auth = Authority(text)) {
    std::string_view host_port =
        auth->substr(auth->rfind('@') == std::string_view::npos ? 0 : auth->rfind('@') + 1);
    auto split = SplitHostPort(host_port, ManyColons::kLastEndsHost);
    if (!split) {
      return "missing \"]\" in host";
    }
    std::string_view port = split->after;
    if (!port.empty() &&
        (port.front() != ':' || !std::all_of(port.begin() + 1, port.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) != 0;
         }))) {
      auto port_at = static_cast<std::size_t>(port.data() - text.data());
      if (secret && port_at < secret->end && port_at + port.size() > secret->begin) {
        return Format("invalid character in %s", {secret_name});
      }
      return Format("invalid port %q after host", {ShortenText(port)});
    }
  }
  if (pos == 0 && !text.empty() && text.front() == ':') {
    return "missing protocol scheme";
  }
  if (pos < text.size() && text[pos] == ':' && text.find('/') > pos) {
    return "first path segment in URL cannot contain colon";
  }
  if (pos >= text.size()) {
    return "unexpected end of URL";
  }
  // Show the whole character when the byte starts a UTF-8 sequence.
  std::size_t len = 1;
  if (auto r = DecodeRune(text.substr(pos))) {
    len = r->size;
  }
  // The offset counts in the text as shown, with the secret masked.
  std::size_t shown = pos;
  if (secret && pos >= secret->end) {
    shown = pos - (secret->end - secret->begin) + 3;
  }
  return Format("invalid character %q at offset %d", {text.substr(pos, len), shown});
}

// The URL is shown with its password masked, like every URL in an error.
Error ParseError(std::string_view text, std::size_t pos) {
  return Errorf("parse %q: %s", {ShortenText(RedactURL(text)), Diagnose(text, pos)});
}

}  // namespace

ErrorOr<void> ValidateReference(std::string_view text) {
  if (auto parts = ParseUriReference(text); !parts) {
    return Fail(ParseError(text, parts.error()));
  }
  return {};
}

bool IPAddress::IsLoopback() const {
  if (bits == 32) {
    return bytes[0] == 127;
  }
  static constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback6;
}

bool IPAddress::InPrefix(const IPAddress& net, int prefix) const {
  if (bits != net.bits || prefix < 0 || prefix > bits) {
    return false;
  }
  int full = prefix / 8;
  for (int i = 0; i < full; ++i) {
    if (bytes[static_cast<std::size_t>(i)] != net.bytes[static_cast<std::size_t>(i)]) {
      return false;
    }
  }
  int rest = prefix % 8;
  if (rest == 0) {
    return true;
  }
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  auto i = static_cast<std::size_t>(full);
  return (bytes[i] & mask) == (net.bytes[i] & mask);
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  auto literal = ReadIPAddress(text);
  if (!literal) {
    return std::nullopt;
  }
  return IPAddress{literal->bytes, literal->kind == IPLiteral::Kind::kIPv4 ? 32 : 128};
}

std::string URLParts::EffectivePort() const {
  if (!port.empty()) {
    return port;
  }
  if (scheme == "https") {
    return "443";
  }
  if (scheme == "http") {
    return "80";
  }
  return {};
}

ErrorOr<std::uint16_t> URLParts::PortNumber() const {
  std::string text = EffectivePort();
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars alone would take a sign or stop early; only digits are a port.
  bool digits =
      !text.empty() && std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; });
  std::uint32_t value = 0;
  if (digits) {
    auto [end, ec] = std::from_chars(first, last, value);
    digits = ec == std::errc() && end == last;
  }
  if (!digits || value < 1 || value > 65535) {
    return Fail(Format("invalid port %q after host", {ShortenText(":" + port)}));
  }
  return static_cast<std::uint16_t>(value);
}

ErrorOr<URLParts> ParseURL(std::string_view url) {
  auto uri = ParseUriReference(url);
  if (!uri) {
    return Fail(ParseError(url, uri.error()));
  }
  URLParts parts;
  parts.scheme = AsciiLower(uri->scheme);
  parts.host = AsciiLower(uri->host);
  parts.port = uri->port;
  using Kind = UriParts::HostKind;
  if (uri->host_kind == Kind::kIPv4 || uri->host_kind == Kind::kIPv6) {
    parts.ip = IPAddress{uri->ip, uri->host_kind == Kind::kIPv4 ? 32 : 128};
  }
  return parts;
}

ErrorOr<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  if (auto parts = ParseUriReference(base); !parts) {
    return Fail(ParseError(base, parts.error()));
  }
  if (auto parts = ParseUriReference(ref); !parts) {
    return Fail(ParseError(ref, parts.error()));
  }
  auto resolved = ResolveUriReference(base, ref);
  if (!resolved) {
    return Fail(Errorf("resolve %q against %q: not an absolute base URL",
                       {ShortenText(RedactURL(ref)), ShortenText(RedactURL(base))}));
  }
  return *resolved;
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) {
    return true;
  }
  // A colon or zone mark means an IPv6 literal, which has no subdomains.
  if (sub.find_first_of(":%") != std::string_view::npos || parent.empty()) {
    return false;
  }
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

bool SameHostOrSubdomain(const URLParts& sub, const URLParts& parent) {
  if (sub.ip || parent.ip) {
    return sub.ip && parent.ip && sub.ip->bits == parent.ip->bits &&
           sub.ip->bytes == parent.ip->bytes;
  }
  return IsDomainOrSubdomain(sub.host, parent.host);
}

bool SameHost(const URLParts& a, const URLParts& b) {
  if (a.ip || b.ip) {
    return a.ip && b.ip && a.ip->bits == b.ip->bits && a.ip->bytes == b.ip->bytes;
  }
  return a.host == b.host;
}

namespace {

// The same scheme and the same port, the scheme's default filled in.
bool SameSchemeAndPort(const URLParts& a, const URLParts& b) {
  if (a.scheme != b.scheme) {
    return false;
  }
  auto pa = a.PortNumber();
  auto pb = b.PortNumber();
  return pa && pb && *pa == *pb;
}

}  // namespace

bool HeaderMayFollow(const URLParts& to, const URLParts& from) {
  return SameSchemeAndPort(to, from) && SameHostOrSubdomain(to, from);
}

bool SecretBodyMayFollow(const URLParts& to, const URLParts& from) {
  return SameSchemeAndPort(to, from) && SameHost(to, from);
}

std::string RedactURL(std::string_view url) {
  auto secret = FindSecret(url);
  if (!secret) {
    return std::string(url);
  }
  std::string out(url.substr(0, secret->begin));
  out += "***";
  out += url.substr(secret->end);
  return out;
}

std::string MaskAddresses(std::string_view text,
                          std::initializer_list<std::string_view> addresses) {
  std::string out(text);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    for (std::size_t at = out.find(from); at != std::string::npos;
         at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  for (std::string_view address : addresses) {
    auto secret = FindSecret(address);
    if (!secret) {
      continue;
    }
    replace_all(address, RedactURL(address));
    // The secret on its own, as written and decoded, wherever it appears;
    // a very short one would mask parts of ordinary words.
    std::string_view raw = address.substr(secret->begin, secret->end - secret->begin);
    for (const std::string& piece : {std::string(raw), PercentDecoded(raw)}) {
      if (piece.size() >= kMinMaskedSecret) {
        replace_all(piece, "***");
      }
    }
  }
  return out;
}

bool IsUsableAddress(std::string_view address) {
  std::string_view trimmed = TrimSpace(address);
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  auto parts = ParseURL(trimmed);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

}  // namespace tarnwick::client
