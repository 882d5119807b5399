// Windows has no strict RFC 3986 parser of its own: urlmon's CreateUri, made
// for browsers, takes tabs, spaces, unclosed "[" and colons in a first
// segment without complaint. So this file reads the grammar of RFC 3986
// itself; it needs nothing from the system.

#include <algorithm>
#include <vector>

#include "platform/uri.h"

namespace tarnwick::platform {
namespace {

// These classes test ASCII ranges only, whatever the locale. No class admits a byte above 0x7F, so
// such text parses only when it is percent-encoded.
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}
// `c` must satisfy IsHex, because anything else falls into the last branch and gives a meaningless
// number. 'f' gives 'f' - 'a' + 10 = 15.
int HexValue(char c) {
  return IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// A reader over the text that remembers where the grammar broke.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Past the end this gives '\0', which no class here admits, so a run ends there without a
  // separate bounds check. A real zero byte in the text looks the same; AtEnd() tells the two
  // apart.
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  void Skip(std::size_t n = 1) { pos_ += n; }

  // Reads characters of a class that admits percent-encoded octets. Returns
  // false at a "%" not followed by two hexadecimal digits, with pos() on the
  // first byte that is not one.
  template <class Pred>
  bool ReadEncoded(Pred allowed) {
    // A character outside the class ends the run and still returns true, so the caller must judge
    // what stands there. In "a%4g" the reader stops at offset 3, on the "g", and returns false.
    while (!AtEnd()) {
      char c = Peek();
      if (c == '%') {
        if (!IsHex(Peek(1))) {
          Skip(1);
          return false;
        }
        if (!IsHex(Peek(2))) {
          Skip(2);
          return false;
        }
        Skip(3);
      } else if (allowed(c)) {
        Skip();
      } else {
        break;
      }
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool IsPchar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@';
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') {
        return std::nullopt;
      }
      ++i;
    }
    std::size_t start = i;
    int value = 0;
    // At most three digits are taken, so `value` stays below 1000, and a fourth digit fails the
    // later test for "." or for the end. "256" fails the range test, "01" the one for leading
    // zeros.
    while (i < s.size() && IsDigit(s[i]) && i - start < 3) {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) {
      return std::nullopt;
    }
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
  }
  if (i != s.size()) {
    return std::nullopt;
  }
  return out;
}

// The IPv6address rule: up to eight groups of one to four hexadecimal
// digits, one "::" for a run of zero groups, and an IPv4 address in place
// of the last two groups.
std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view s) {
  // Groups before "::" go to `head` and those after it to `tail`; without "::" they all stay in
  // `head`. `groups` points at the list being filled.
  std::vector<std::uint16_t> head, tail;
  std::vector<std::uint16_t>* groups = &head;
  bool compressed = false;
  std::size_t i = 0;
  // The loop looks for "::" only after a group, so one at the very start is taken here. A single
  // leading ":" is an error.
  if (s.substr(0, 2) == "::") {
    compressed = true;
    groups = &tail;
    i = 2;
  } else if (!s.empty() && s[0] == ':') {
    return std::nullopt;
  }
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && IsHex(s[i]) && i - start < 5) {
      ++i;
    }
    if (i < s.size() && s[i] == '.') {
      // The rest is an IPv4 address standing for two groups.
      auto v4 = ParseIPv4(s.substr(start));
      if (!v4) {
        return std::nullopt;
      }
      groups->push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups->push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      i = s.size();
      break;
    }
    std::size_t len = i - start;
    if (len == 0 || len > 4) {
      return std::nullopt;
    }
    std::uint16_t value = 0;
    for (std::size_t k = start; k < i; ++k) {
      value = static_cast<std::uint16_t>(value << 4 | HexValue(s[k]));
    }
    groups->push_back(value);
    if (i == s.size()) {
      break;
    }
    if (s[i] != ':') {
      return std::nullopt;
    }
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (compressed) {
        return std::nullopt;
      }
      compressed = true;
      groups = &tail;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  std::size_t total = head.size() + tail.size();
  // "::" stands for at least one group, so at most seven may be written beside it; without it
  // there must be exactly eight.
  if ((compressed && total > 7) || (!compressed && total != 8)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  std::size_t k = 0;
  for (auto g : head) {
    out[k++] = static_cast<std::uint8_t>(g >> 8);
    out[k++] = static_cast<std::uint8_t>(g & 0xff);
  }
  // The tail is laid against the end, and the gap keeps the zeros of `out{}`. For "1::2" the head
  // fills bytes 0 and 1, then k = 16 - 2 = 14 and the tail fills bytes 14 and 15.
  k = 16 - 2 * tail.size();
  for (auto g : tail) {
    out[k++] = static_cast<std::uint8_t>(g >> 8);
    out[k++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return out;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool IsIPvFuture(std::string_view s) {
  // The shortest form, such as "v1.x", has four characters; the length test also has to come
  // before s[0] is read.
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) {
    return false;
  }
  std::size_t i = 1;
  while (i < s.size() && IsHex(s[i])) {
    ++i;
  }
  if (i == 1 || i >= s.size() || s[i] != '.' || i + 1 == s.size()) {
    return false;
  }
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.end(),
                     [](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; });
}

// authority = [ userinfo "@" ] host [ ":" port ], from r.pos() to `end`.
bool ParseAuthority(std::string_view text, Reader& r, std::size_t end, UriParts& parts) {
  // The caller puts `end` on the first "/", "?" or "#", or at the end of the text. The classes
  // read below admit none of these, so ReadEncoded cannot run past `end`.
  std::string_view authority = text.substr(r.pos(), end - r.pos());
  // User information may hold colons, so it has to be recognised before the host is read.
  // Otherwise "u:p@h" would give the host "u" and a broken port.
  if (authority.find('@') != std::string_view::npos) {
    if (!r.ReadEncoded([](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; })) {
      return false;
    }
    if (r.Peek() != '@') {
      return false;
    }
    r.Skip();
  }
  std::size_t host_start = r.pos();
  if (r.Peek() == '[') {
    std::size_t close = text.find(']', host_start);
    if (close == std::string_view::npos || close > end) {
      r.Skip(end - r.pos());  // the literal never closes
      return false;
    }
    std::string_view literal = text.substr(host_start + 1, close - host_start - 1);
    if (auto v6 = ParseIPv6(literal)) {
      parts.host_kind = UriParts::HostKind::kIPv6;
      parts.ip = *v6;
    } else if (IsIPvFuture(literal)) {
      parts.host_kind = UriParts::HostKind::kIPvFuture;
    } else {
      // The literal parsers do not say where they stopped, so the error offset is the first byte
      // inside the brackets.
      r.Skip(1);
      return false;
    }
    parts.host = std::string(literal);
    r.Skip(close + 1 - host_start);
  } else {
    if (!r.ReadEncoded([](char c) { return IsUnreserved(c) || IsSubDelim(c); })) {
      return false;
    }
    parts.host = std::string(text.substr(host_start, r.pos() - host_start));
    parts.host_kind = UriParts::HostKind::kName;
    if (auto v4 = ParseIPv4(parts.host)) {
      parts.host_kind = UriParts::HostKind::kIPv4;
      std::copy(v4->begin(), v4->end(), parts.ip.begin());
    }
  }
  // The port is kept as text with no range check, and "h:" gives an empty one. In "h:8x" the
  // reader stops on the "x" short of `end`, which makes the result false.
  if (r.Peek() == ':' && r.pos() < end) {
    r.Skip();
    std::size_t port_start = r.pos();
    while (r.pos() < end && IsDigit(r.Peek())) {
      r.Skip();
    }
    parts.port = std::string(text.substr(port_start, r.pos() - port_start));
  }
  return r.pos() == end;
}

// The five components of a reference that already parsed (RFC 3986
// appendix B); absent ones are nullopt.
struct Components {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

// Checks nothing itself, so `s` must have passed ParseUriReference. The optionals keep an empty
// component apart from an absent one: "p?" has an empty query, "p" has none, and recomposition
// writes the "?" back only for the first.
Components Split(std::string_view s) {
  Components c;
  std::size_t colon = s.find(':');
  std::size_t stop = s.find_first_of("/?#");
  // A colon marks a scheme only when it comes before any "/", "?" or "#"; "a/b:c" has no scheme.
  if (colon != std::string_view::npos && colon < stop && colon > 0) {
    c.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    std::size_t end = s.find_first_of("/?#", 2);
    c.authority = std::string(s.substr(2, end == s.npos ? s.npos : end - 2));
    s.remove_prefix(end == s.npos ? s.size() : end);
  }
  // The fragment is cut off before the query is looked for, because it may hold a "?" itself:
  // "p#f?x" has the fragment "f?x" and no query.
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    c.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    c.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  c.path = std::string(s);
  return c;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  // Each round shortens `in`, either dropping a dot segment or moving one segment with its leading
  // "/" to `out`. "/a/b/../c" first moves "/a" and "/b"; then "/../c" becomes "/c" and takes "/b"
  // back off `out`, which ends as "/a/c".
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

std::expected<UriParts, std::size_t> ParseUriReference(std::string_view text) {
  UriParts parts;
  Reader r(text);
  // scheme ":" when the text starts with one; otherwise a relative reference.
  if (IsAlpha(r.Peek())) {
    // This looks ahead without moving the reader, which advances only if a ":" follows the run.
    // Otherwise the same characters are read again as the path.
    std::size_t i = 1;
    while (i < text.size() && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i < text.size() && text[i] == ':') {
      parts.scheme = std::string(text.substr(0, i));
      r.Skip(i + 1);
    }
  }
  bool has_authority = false;
  if (r.Peek() == '/' && r.Peek(1) == '/') {
    r.Skip(2);
    has_authority = true;
    std::size_t end = text.find_first_of("/?#", r.pos());
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (!ParseAuthority(text, r, end, parts)) {
      return std::unexpected(r.pos());
    }
  }
  // path: segments of pchar separated by "/". Without a scheme or an
  // authority, the first segment may not hold a colon (it would read as a
  // scheme).
  bool first_segment_nc = parts.scheme.empty() && !has_authority && r.Peek() != '/';
  // "1a:b" fails at offset 2, on the colon, since a scheme cannot begin with a digit. "./1a:b"
  // passes, because the "/" lifts the ban on colons.
  while (!r.AtEnd() && r.Peek() != '?' && r.Peek() != '#') {
    if (r.Peek() == '/') {
      first_segment_nc = false;
      r.Skip();
      continue;
    }
    bool nc = first_segment_nc;
    if (!r.ReadEncoded([nc](char c) { return IsPchar(c) && !(nc && c == ':'); })) {
      return std::unexpected(r.pos());
    }
    if (!r.AtEnd() && r.Peek() != '/' && r.Peek() != '?' && r.Peek() != '#') {
      return std::unexpected(r.pos());
    }
  }
  auto query_char = [](char c) { return IsPchar(c) || c == '/' || c == '?'; };
  if (r.Peek() == '?') {
    r.Skip();
    if (!r.ReadEncoded(query_char)) {
      return std::unexpected(r.pos());
    }
  }
  if (r.Peek() == '#' && !r.AtEnd()) {
    r.Skip();
    if (!r.ReadEncoded(query_char)) {
      return std::unexpected(r.pos());
    }
  }
  // Whatever the query or fragment could not take is left over here: "a?b[" fails at offset 3, and
  // so does "a#b#c", on the second "#".
  if (!r.AtEnd()) {
    return std::unexpected(r.pos());
  }
  return parts;
}

std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view ref) {
  auto base_parts = ParseUriReference(base);
  // Both texts are parsed first because Split relies on it. A base without a scheme is refused,
  // since the result could not be absolute.
  if (!base_parts || base_parts->scheme.empty() || !ParseUriReference(ref)) {
    return std::nullopt;
  }
  Components b = Split(base);
  Components r = Split(ref);
  Components t;
  // RFC 3986 section 5.2.2, strict.
  if (r.scheme) {
    // A reference with a scheme takes nothing from the base, even when the schemes are equal:
    // "http:g" stays "http:g".
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // An empty path keeps the base's path as it stands. "?y" replaces the query, while "#f"
        // alone keeps the base's.
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = RemoveDotSegments(r.path);
        } else {
          // Merge (section 5.2.3).
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            std::size_t slash = b.path.rfind('/');
            merged =
                (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The base's fragment is never carried over, even for an empty reference.
  t.fragment = r.fragment;
  // Recomposition (section 5.3).
  std::string out;
  if (t.scheme) {
    out += *t.scheme + ":";
  }
  if (t.authority) {
    out += "//" + *t.authority;
  }
  out += t.path;
  if (t.query) {
    out += "?" + *t.query;
  }
  if (t.fragment) {
    out += "#" + *t.fragment;
  }
  return out;
}

}  // namespace tarnwick::platform
