// A reader of the RFC 3986 grammar, strict where browsers are lenient: no
// tabs, spaces or unclosed "[", no colon in a first relative segment. It
// needs nothing from the system and is the same on every one. IP literals
// are read in ip_literal.cpp, references resolved in uri_resolve.cpp.

#include "client/uri_reference.h"

#include "base/text.h"
#include "client/uri_chars.h"

namespace tarnwick::client {
namespace {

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
        if (!IsHexDigit(Peek(1))) {
          Skip(1);
          return false;
        }
        if (!IsHexDigit(Peek(2))) {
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
    IPLiteral ip;
    auto close = ReadIPLiteral(text, host_start, ip);
    if (!close) {
      r.Skip(close.error() - r.pos());
      return false;
    }
    parts.host = std::string(text.substr(host_start + 1, *close - host_start - 1));
    parts.host_kind = ip.kind == IPLiteral::Kind::kIPv6 ? UriParts::HostKind::kIPv6
                                                        : UriParts::HostKind::kIPvFuture;
    parts.ip = ip.bytes;
    r.Skip(*close + 1 - host_start);
  } else {
    if (!r.ReadEncoded([](char c) { return IsUnreserved(c) || IsSubDelim(c); })) {
      return false;
    }
    parts.host = std::string(text.substr(host_start, r.pos() - host_start));
    parts.host_kind = UriParts::HostKind::kName;
    // A name holds no ":", so only an IPv4 address reads as one here.
    if (auto ip = ReadIPAddress(parts.host)) {
      parts.host_kind = UriParts::HostKind::kIPv4;
      parts.ip = ip->bytes;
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

std::string_view HostPort::Port() const {
  return after.starts_with(':') ? after.substr(1) : std::string_view();
}

std::optional<HostPort> SplitHostPort(std::string_view text, ManyColons many_colons) {
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    return HostPort{text.substr(1, close - 1), text.substr(close + 1), true};
  }
  std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    if (many_colons == ManyColons::kLastEndsHost) {
      colon = text.rfind(':');
    } else if (many_colons == ManyColons::kAllHost) {
      colon = std::string_view::npos;
    }
  }
  if (colon == std::string_view::npos) {
    return HostPort{text, text.substr(text.size()), false};
  }
  return HostPort{text.substr(0, colon), text.substr(colon), false};
}

}  // namespace tarnwick::client
