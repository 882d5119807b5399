#include "client/url.h"

#include <uriparser/Uri.h>
#include <uriparser/UriIp4.h>

#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick::client {
namespace {

// Owns the members of a parsed UriUriA.
class ParsedURI {
 public:
  ParsedURI() = default;
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed_) {
      uriFreeUriMembersA(&uri_);
    }
  }

  // Returns the uriparser status; on a syntax error `error_pos` is the offset
  // of the first byte that could not be parsed.
  int Parse(std::string_view text, std::size_t& error_pos) {
    const char* error = nullptr;
    int rc = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error);
    parsed_ = rc == URI_SUCCESS;
    error_pos = error != nullptr ? static_cast<std::size_t>(error - text.data()) : text.size();
    return rc;
  }

  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string_view RangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) {
    return {};
  }
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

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

// Explains why the parser stopped at `pos` in `text`, in words a user can act
// on; uriparser itself only reports the position.
std::string Diagnose(std::string_view text, std::size_t pos) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      return "invalid control character in URL";
    }
  }
  // uriparser stops on the byte after a bad "%", or at the end of the text.
  for (std::size_t back = 1; back <= 2 && back <= pos; ++back) {
    if (text[pos - back] == '%') {
      std::size_t start = pos - back;
      std::string_view esc = text.substr(start, 3);
      if (esc.size() < 3 || !IsHex(esc[1]) || !IsHex(esc[2])) {
        return Format("invalid URL escape %q", {esc});
      }
    }
  }
  if (auto auth = Authority(text)) {
    std::string_view host_port =
        auth->substr(auth->rfind('@') == std::string_view::npos ? 0 : auth->rfind('@') + 1);
    std::string_view port;
    if (!host_port.empty() && host_port.front() == '[') {
      std::size_t close = host_port.find(']');
      if (close == std::string_view::npos) {
        return "missing \"]\" in host";
      }
      port = host_port.substr(close + 1);
    } else if (std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
      port = host_port.substr(colon);
    }
    if (!port.empty() &&
        (port.front() != ':' || !std::all_of(port.begin() + 1, port.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) != 0;
         }))) {
      return Format("invalid port %q after host", {port});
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
  return Format("invalid character %q at offset %d", {text.substr(pos, len), pos});
}

Error ParseError(std::string_view text, int rc, std::size_t pos) {
  std::string reason =
      rc == URI_ERROR_SYNTAX ? Diagnose(text, pos) : Format("URL parser failed with code %d", {rc});
  return Errorf("parse %q: %s", {text, reason});
}

}  // namespace

Result<void> ValidateReference(std::string_view text) {
  ParsedURI uri;
  std::size_t pos = 0;
  if (int rc = uri.Parse(text, pos); rc != URI_SUCCESS) {
    return Fail(ParseError(text, rc, pos));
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
  IPAddress ip;
  if (uriParseIpFourAddressA(ip.bytes.data(), text.data(), text.data() + text.size()) ==
      URI_SUCCESS) {
    ip.bits = 32;
    return ip;
  }
  if (text.find_first_of("[]/?#@") != std::string_view::npos || text.find(':') == text.npos) {
    return std::nullopt;
  }
  // uriparser has no public IPv6 reader; an IPv6 literal host gives one.
  std::string url = "http://[" + std::string(text) + "]/";
  ParsedURI uri;
  std::size_t pos = 0;
  if (uri.Parse(url, pos) != URI_SUCCESS || uri.get()->hostData.ip6 == nullptr) {
    return std::nullopt;
  }
  std::copy(std::begin(uri.get()->hostData.ip6->data), std::end(uri.get()->hostData.ip6->data),
            ip.bytes.begin());
  ip.bits = 128;
  return ip;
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

Result<URLParts> ParseURL(std::string_view url) {
  ParsedURI uri;
  std::size_t pos = 0;
  if (int rc = uri.Parse(url, pos); rc != URI_SUCCESS) {
    return Fail(ParseError(url, rc, pos));
  }
  URLParts parts;
  UriUriA* u = uri.get();
  parts.scheme = Lower(RangeText(u->scheme));
  parts.host = Lower(RangeText(u->hostText));
  parts.port = std::string(RangeText(u->portText));
  if (u->hostData.ip4 != nullptr) {
    IPAddress ip;
    std::copy(std::begin(u->hostData.ip4->data), std::end(u->hostData.ip4->data), ip.bytes.begin());
    ip.bits = 32;
    parts.ip = ip;
  } else if (u->hostData.ip6 != nullptr) {
    IPAddress ip;
    std::copy(std::begin(u->hostData.ip6->data), std::end(u->hostData.ip6->data), ip.bytes.begin());
    ip.bits = 128;
    parts.ip = ip;
  }
  return parts;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  ParsedURI base_uri;
  ParsedURI ref_uri;
  std::size_t pos = 0;
  if (int rc = base_uri.Parse(base, pos); rc != URI_SUCCESS) {
    return Fail(ParseError(base, rc, pos));
  }
  if (int rc = ref_uri.Parse(ref, pos); rc != URI_SUCCESS) {
    return Fail(ParseError(ref, rc, pos));
  }
  UriUriA resolved{};
  int rc = uriAddBaseUriA(&resolved, ref_uri.get(), base_uri.get());
  if (rc != URI_SUCCESS) {
    uriFreeUriMembersA(&resolved);
    return Fail(Errorf("resolve %q against %q: URL parser failed with code %d", {ref, base, rc}));
  }
  int needed = 0;
  std::string out;
  rc = uriToStringCharsRequiredA(&resolved, &needed);
  if (rc == URI_SUCCESS) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    rc = uriToStringA(out.data(), &resolved, needed + 1, nullptr);
    out.resize(static_cast<std::size_t>(needed));
  }
  uriFreeUriMembersA(&resolved);
  if (rc != URI_SUCCESS) {
    return Fail(Errorf("resolve %q against %q: URL parser failed with code %d", {ref, base, rc}));
  }
  return out;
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

std::string RedactURL(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return std::string(url);
  }
  std::size_t auth_start = scheme_end + 3;
  std::size_t auth_end = url.find_first_of("/?#", auth_start);
  std::string_view authority =
      url.substr(auth_start, auth_end == url.npos ? url.npos : auth_end - auth_start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    return std::string(url);
  }
  std::string out(url.substr(0, auth_start + colon + 1));
  out += "***";
  out += url.substr(auth_start + at);
  return out;
}

}  // namespace tarnwick::client
