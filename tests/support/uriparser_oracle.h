#pragma once

// liburiparser behind the interfaces of client/uri_reference.h and
// client/ip_literal.h: the program does not use it, the tests and the fuzz
// target hold our readers against it.

#include <uriparser/Uri.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/ip_literal.h"
#include "client/uri_reference.h"

namespace tarnwick::oracle {

using client::UriParts;

namespace detail {

// Owns the members of a parsed UriUriA.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (parsed_) {
      uriFreeUriMembersA(&uri_);
    }
  }

  // On a syntax error, returns the offset of the first byte that could not
  // be parsed.
  std::optional<std::size_t> Parse(std::string_view text) {
    const char* error = nullptr;
    int rc = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error);
    parsed_ = rc == URI_SUCCESS;
    if (parsed_) {
      return std::nullopt;
    }
    return error != nullptr ? static_cast<std::size_t>(error - text.data()) : text.size();
  }

  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

inline std::string RangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) {
    return {};
  }
  return std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

}  // namespace detail

inline std::expected<UriParts, std::size_t> UriparserParse(std::string_view text) {
  detail::ParsedUri uri;
  if (auto error = uri.Parse(text)) {
    return std::unexpected(*error);
  }
  UriUriA* u = uri.get();
  UriParts parts;
  parts.scheme = detail::RangeText(u->scheme);
  parts.host = detail::RangeText(u->hostText);
  parts.port = detail::RangeText(u->portText);
  if (u->hostData.ip4 != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPv4;
    std::copy(std::begin(u->hostData.ip4->data), std::end(u->hostData.ip4->data), parts.ip.begin());
  } else if (u->hostData.ip6 != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPv6;
    std::copy(std::begin(u->hostData.ip6->data), std::end(u->hostData.ip6->data), parts.ip.begin());
  } else if (u->hostData.ipFuture.first != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPvFuture;
  } else if (u->hostText.first != nullptr) {
    parts.host_kind = UriParts::HostKind::kName;
  }
  return parts;
}

// The IP address that liburiparser reads when `text` is the whole host of a
// URI: an IPv6 address inside brackets when `text` holds a colon, an IPv4
// address otherwise (as ReadIPAddress takes it). nullopt for anything else.
inline std::optional<client::IPLiteral> UriparserParseIP(std::string_view text) {
  bool v6 = text.find(':') != std::string_view::npos;
  std::string url =
      v6 ? "http://[" + std::string(text) + "]/" : "http://" + std::string(text) + "/";
  detail::ParsedUri uri;
  if (uri.Parse(url) || detail::RangeText(uri.get()->hostText) != text) {
    return std::nullopt;
  }
  const UriHostDataA& host = uri.get()->hostData;
  client::IPLiteral ip;
  if (v6 && host.ip6 != nullptr) {
    ip.kind = client::IPLiteral::Kind::kIPv6;
    std::copy(std::begin(host.ip6->data), std::end(host.ip6->data), ip.bytes.begin());
  } else if (!v6 && host.ip4 != nullptr) {
    ip.kind = client::IPLiteral::Kind::kIPv4;
    std::copy(std::begin(host.ip4->data), std::end(host.ip4->data), ip.bytes.begin());
  } else {
    return std::nullopt;
  }
  return ip;
}

inline std::optional<std::string> UriparserResolve(std::string_view base, std::string_view ref) {
  detail::ParsedUri base_uri;
  detail::ParsedUri ref_uri;
  if (base_uri.Parse(base) || ref_uri.Parse(ref) || base_uri.get()->scheme.first == nullptr) {
    return std::nullopt;
  }
  UriUriA resolved{};
  int rc = uriAddBaseUriA(&resolved, ref_uri.get(), base_uri.get());
  // The library writes an IPv6 host from its binary form ("[::1]" comes out
  // as eight groups of four digits), which would make the same host look
  // like another one. Writing it as an IP literal of its own text keeps it as
  // given; the binary form is put back before it is freed.
  UriIp6* ip6 = resolved.hostData.ip6;
  UriTextRangeA ip_future = resolved.hostData.ipFuture;
  if (rc == URI_SUCCESS && ip6 != nullptr) {
    resolved.hostData.ip6 = nullptr;
    resolved.hostData.ipFuture = resolved.hostText;
  }
  std::string out;
  int needed = 0;
  if (rc == URI_SUCCESS) {
    rc = uriToStringCharsRequiredA(&resolved, &needed);
  }
  if (rc == URI_SUCCESS) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    rc = uriToStringA(out.data(), &resolved, needed + 1, nullptr);
    out.resize(static_cast<std::size_t>(needed));
  }
  resolved.hostData.ip6 = ip6;
  resolved.hostData.ipFuture = ip_future;
  uriFreeUriMembersA(&resolved);
  if (rc != URI_SUCCESS) {
    return std::nullopt;
  }
  return out;
}

// Where liburiparser's resolution departs from RFC 3986, our reader follows
// the RFC. True when `ours` and `theirs` (liburiparser's) are the same URI or
// differ only by these departures:
// - A path that begins with "//" without an authority: liburiparser writes
//   it as it is ("h:.///x" comes out as "h://x", which reads back as the host
//   x); sections 3.3 and 5.2 put "/." in front ("h:/.//x").
// - A rootless path that ".." climbs out of: remove_dot_segments (section
//   5.2.4) leaves it rooted ("h:a/../g" is "h:/g"); liburiparser keeps it
//   rootless ("h:g"), and may then drop one "/" of the first departure
//   ("h:/x" for "h:/.//x").
// - liburiparser leaves some "." segments in place: one before an empty
//   segment ("http://h/" + ".//" is "http://h/.//" there, "http://h//" by the
//   RFC), and the "./" of a rootless base path ("h:.//b" + ".n/../." is
//   "h:.//" there, "h:/" by the RFC).
inline bool SameResolutionUpToRfc(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) {
    return true;
  }
  auto parts = client::ParseUriReference(ours);
  if (!parts || parts->scheme.empty()) {
    return false;
  }
  bool authority = parts->host_kind != UriParts::HostKind::kNone;
  std::size_t head = parts->scheme.size() + 1;
  if (authority) {
    head = std::min(ours.find_first_of("/?#", head + 2), ours.size());
  }
  std::size_t tail = std::min(ours.find_first_of("?#", head), ours.size());
  std::string_view path = std::string_view(ours).substr(head, tail - head);
  std::string_view suffix = std::string_view(ours).substr(tail);
  if (theirs.size() < head + suffix.size() || theirs.compare(0, head, ours, 0, head) != 0 ||
      !theirs.ends_with(suffix)) {
    return false;
  }
  // liburiparser's path with its dot segments removed: a reference with a
  // scheme resolves to itself less those.
  std::string their_path = theirs.substr(head, theirs.size() - suffix.size() - head);
  if (auto clean = client::ResolveUriReference("x:", "x:" + their_path)) {
    their_path = clean->substr(2);
  }
  auto without_dot_prefix = [](std::string_view p) {
    return p.starts_with("/.//") ? p.substr(2) : p;
  };
  path = without_dot_prefix(path);
  std::string_view their = without_dot_prefix(their_path);
  if (authority) {
    return path == their;
  }
  auto rest = [](std::string_view p) {
    return p.substr(std::min(p.find_first_not_of('/'), p.size()));
  };
  return rest(path) == rest(their);
}

}  // namespace tarnwick::oracle
