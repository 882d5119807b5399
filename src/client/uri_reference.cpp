// A reader of the RFC 3986 grammar, strict where browsers are lenient: no
// tabs, spaces or unclosed "[", no colon in a first relative segment. It
// needs nothing from the system and is the same on every one.

#include "client/uri_reference.h"

#include <algorithm>
#include <vector>

namespace tarnwick::client {
namespace {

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
int HexValue(char c) {
  return IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// A reader over the text that remembers where the grammar broke.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  void Skip(std::size_t n = 1) { pos_ += n; }

  // Reads characters of a class that admits percent-encoded octets. Returns
  // false at a "%" not followed by two hexadecimal digits, with pos() on the
  // first byte that is not one.
  template <class Pred>
  bool ReadEncoded(Pred allowed) {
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

// One decimal octet of an IPv4 address inside an IP literal, of `n` digits
// (1 to 3, values in `d`) that end just before `end`. Fails at the byte that
// makes it wrong: a leading zero, or the first digit that takes it past 255.
std::optional<std::size_t> OctetError(const int* d, int n, std::size_t end) {
  if (n > 1 && d[0] == 0) {
    return end - static_cast<std::size_t>(n);
  }
  if (n == 3 && d[0] * 100 + d[1] * 10 + d[2] > 255) {
    return d[0] > 2 ? end - 3 : d[1] > 5 ? end - 2 : end - 1;
  }
  return std::nullopt;
}

std::uint8_t OctetValue(const int* d, int n) {
  int value = 0;
  for (int k = 0; k < n; ++k) {
    value = value * 10 + d[k];
  }
  return static_cast<std::uint8_t>(value);
}

// The IPv6address rule, read from `pos` (just after "[") up to the closing
// "]": up to eight groups of one to four hexadecimal digits, one "::" for a
// run of zero groups, and an IPv4 address in place of the last two groups.
// Returns the offset of the "]", or fails with the offset of the first byte
// that cannot continue an address.
// Longer than 80 lines on purpose: one pass over the address, whose groups,
// "::" and trailing IPv4 part share the state kept here.
// NOLINTNEXTLINE(readability-function-size)
std::expected<std::size_t, std::size_t> ReadIPv6(std::string_view text, std::size_t pos,
                                                 std::array<std::uint8_t, 16>& out) {
  std::vector<std::uint16_t> head, tail;  // groups before and after "::"
  std::vector<std::uint16_t>* groups = &head;
  int digits = 0;       // in the group being read
  int decimal[4] = {};  // its digits, should it turn out to be an octet
  bool letter = false;  // it has a hexadecimal letter
  std::uint16_t value = 0;
  auto fail = [](std::size_t at) { return std::unexpected(at); };
  auto end_group = [&] {
    groups->push_back(value);
    digits = 0;
    value = 0;
    letter = false;
  };
  auto group_count = [&] { return static_cast<int>(head.size() + tail.size()); };
  std::size_t i = pos;
  std::vector<std::uint8_t> v4;  // the octets of a trailing IPv4 address
  for (;; ++i) {
    if (i >= text.size()) {
      return fail(text.size());
    }
    char c = text[i];
    if (IsHex(c)) {
      if (digits == 4) {
        return fail(i);
      }
      letter = letter || !IsDigit(c);
      decimal[digits++] = IsDigit(c) ? c - '0' : 0;
      value = static_cast<std::uint16_t>(value << 4 | HexValue(c));
    } else if (c == ':') {
      if (digits > 0) {
        end_group();
        if (group_count() == 8 || (groups == &tail && group_count() == 7)) {
          return fail(i);
        }
      }
      letter = false;
      if (i + 1 >= text.size()) {
        return fail(i + 1);
      }
      if (text[i + 1] == ':') {
        ++i;
        if (groups == &tail) {
          return fail(i);  // a second "::"
        }
        groups = &tail;
        if (i + 1 < text.size() && text[i + 1] == ':') {
          return fail(i + 1);
        }
      } else if (group_count() == 0 || text[i + 1] == ']') {
        return fail(i);  // a single ":" first or last
      }
    } else if (c == '.') {
      // The group was the first octet of an IPv4 address, which stands for
      // the last two groups.
      bool room = groups == &tail ? group_count() <= 5 : group_count() == 6;
      if (!room || letter || digits == 0 || digits == 4) {
        return fail(i);
      }
      if (auto at = OctetError(decimal, digits, i)) {
        return fail(*at);
      }
      v4.push_back(OctetValue(decimal, digits));
      digits = 0;
      value = 0;
      break;
    } else if (c == ']') {
      if (groups == &head && !(group_count() == 7 && digits > 0)) {
        return fail(i);  // too few groups
      }
      if (digits > 0) {
        end_group();
        if (groups == &tail && group_count() > 7) {
          return fail(i);  // too many groups beside "::"
        }
      }
      break;
    } else {
      return fail(i);
    }
  }
  if (!v4.empty()) {
    // The rest of the IPv4 address, up to the "]".
    for (++i;; ++i) {
      if (i >= text.size()) {
        return fail(text.size());
      }
      char c = text[i];
      if (IsDigit(c)) {
        if (digits == 4) {
          return fail(i);
        }
        decimal[digits++] = c - '0';
        continue;
      }
      bool last = c == ']';
      if ((c != '.' && !last) || digits == 0 || digits == 4 || (last && v4.size() != 3) ||
          (!last && v4.size() == 4)) {
        return fail(i);
      }
      if (auto at = OctetError(decimal, digits, i)) {
        return fail(*at);
      }
      v4.push_back(OctetValue(decimal, digits));
      digits = 0;
      if (last) {
        break;
      }
    }
    groups->push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
    groups->push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
  }
  out = {};
  std::size_t k = 0;
  for (auto g : head) {
    out[k++] = static_cast<std::uint8_t>(g >> 8);
    out[k++] = static_cast<std::uint8_t>(g & 0xff);
  }
  k = 16 - 2 * tail.size();
  for (auto g : tail) {
    out[k++] = static_cast<std::uint8_t>(g >> 8);
    out[k++] = static_cast<std::uint8_t>(g & 0xff);
  }
  return i;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ), read from `pos` (the
// "v") up to the closing "]". Returns the offset of the "]", or fails with
// the offset of the first byte that does not fit.
std::expected<std::size_t, std::size_t> ReadIPvFuture(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto fail = [&](std::size_t i) { return std::unexpected(std::min(i, text.size())); };
  std::size_t i = pos + 1;
  if (!IsHex(at(i))) {
    return fail(i);
  }
  while (IsHex(at(i))) {
    ++i;
  }
  if (at(i) != '.') {
    return fail(i);
  }
  ++i;
  auto allowed = [](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; };
  if (i >= text.size() || !allowed(text[i])) {
    return fail(i);
  }
  while (i < text.size() && allowed(text[i])) {
    ++i;
  }
  if (at(i) != ']') {
    return fail(i);
  }
  return i;
}

// authority = [ userinfo "@" ] host [ ":" port ], from r.pos() to `end`.
bool ParseAuthority(std::string_view text, Reader& r, std::size_t end, UriParts& parts) {
  std::string_view authority = text.substr(r.pos(), end - r.pos());
  bool userinfo = r.Peek() != '[' && authority.find('@') != std::string_view::npos;
  if (userinfo) {
    if (!r.ReadEncoded([](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; })) {
      return false;
    }
    if (r.Peek() != '@') {
      return false;
    }
    r.Skip();
  }
  std::size_t host_start = r.pos();
  bool literal = r.Peek() == '[';
  if (literal) {
    std::expected<std::size_t, std::size_t> close;
    if (r.Peek(1) == 'v' || r.Peek(1) == 'V') {
      parts.host_kind = UriParts::HostKind::kIPvFuture;
      close = ReadIPvFuture(text, host_start + 1);
    } else {
      parts.host_kind = UriParts::HostKind::kIPv6;
      close = ReadIPv6(text, host_start + 1, parts.ip);
    }
    if (!close) {
      r.Skip(close.error() - r.pos());
      return false;
    }
    parts.host = std::string(text.substr(host_start + 1, *close - host_start - 1));
    r.Skip(*close + 1 - host_start);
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
  if (r.Peek() == ':' && r.pos() < end) {
    r.Skip();
    std::size_t port_start = r.pos();
    while (r.pos() < end && IsDigit(r.Peek())) {
      r.Skip();
    }
    parts.port = std::string(text.substr(port_start, r.pos() - port_start));
    if (r.pos() != end && !literal && !userinfo) {
      // "name:" followed by more than digits could still have been user
      // information, had an "@" come: the text is wrong where that reading
      // stops.
      r.ReadEncoded([](char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':'; });
      return false;
    }
  }
  return r.pos() == end;
}

// The five components of a reference that already parsed (RFC 3986
// appendix B); absent ones are nullopt.
struct Components {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

Components Split(std::string_view s) {
  Components c;
  std::size_t colon = s.find(':');
  std::size_t stop = s.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < stop && colon > 0) {
    c.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    std::size_t end = s.find_first_of("/?#", 2);
    c.authority = std::string(s.substr(2, end == s.npos ? s.npos : end - 2));
    s.remove_prefix(end == s.npos ? s.size() : end);
  }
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
  if (!r.AtEnd()) {
    return std::unexpected(r.pos());
  }
  return parts;
}

std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view ref) {
  auto base_parts = ParseUriReference(base);
  if (!base_parts || base_parts->scheme.empty() || !ParseUriReference(ref)) {
    return std::nullopt;
  }
  Components b = Split(base);
  Components r = Split(ref);
  Components t;
  // RFC 3986 section 5.2.2, strict.
  if (r.scheme) {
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
  t.fragment = r.fragment;
  // Recomposition (section 5.3).
  std::string out;
  if (t.scheme) {
    out += *t.scheme + ":";
  }
  if (t.authority) {
    out += "//" + *t.authority;
  }
  // Without an authority a path may not begin with "//" (it would read back
  // as one): "/." in front keeps it a path to the same place.
  if (!t.authority && t.path.starts_with("//")) {
    out += "/.";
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

}  // namespace tarnwick::client
