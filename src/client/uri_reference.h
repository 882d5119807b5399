#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/ip_literal.h"

namespace tarnwick::client {

// The parts of an RFC 3986 URI reference that callers look at, as written.
struct UriParts {
  enum class HostKind { kNone, kName, kIPv4, kIPv6, kIPvFuture };

  std::string scheme;  // empty for a relative reference
  std::string host;    // empty without an authority; an IP literal without "[" "]"
  std::string port;    // the digits after the host's ":", possibly empty
  HostKind host_kind = HostKind::kNone;
  // The address of an IPv4 host (first four bytes) or an IPv6 host.
  std::array<std::uint8_t, 16> ip{};

  bool operator==(const UriParts&) const = default;
};

// Parses `text` as an RFC 3986 URI reference (absolute or relative). On a
// syntax error, the error is the offset of the first byte that does not fit
// (the length of `text` when it ends too early).
std::expected<UriParts, std::size_t> ParseUriReference(std::string_view text);

// Resolves the reference `ref` against the absolute URI `base` by RFC 3986
// section 5 (strict: a scheme in `ref` makes it absolute). The result keeps
// the spelling of both texts (an IP literal host as written, percent escapes
// untouched); a path that would begin with "//" without an authority is
// written with "/." in front, so that it never reads back as one. nullopt
// when either does not parse or `base` has no scheme.
std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view ref);

// A host and what follows it, as SplitHostPort finds them.
struct HostPort {
  std::string_view host;   // without the brackets of an IP literal
  std::string_view after;  // from the ":" before the port, empty without one;
                           // after an IP literal, all that follows its "]"
  bool bracketed = false;  // the host is written in "[" "]"

  // What follows the ":" that begins `after`; empty without one.
  std::string_view Port() const;
};

// Where a host written without brackets ends when it holds several colons.
enum class ManyColons {
  kFirstEndsHost,  // "a:b:c" is the host "a" and the port "b:c"
  kLastEndsHost,   // the host "a:b" and the port "c"
  kAllHost,        // a bare IPv6 address: the host "a:b:c", no port
};

// Splits "host", "host:port", "[literal]" or "[literal]:port" into the host
// and what follows it. The host of a literal ends at the first "]", whatever
// follows it (the caller judges that); a host without brackets at its colon,
// or as `many_colons` says when it holds several. nullopt when `text` opens
// with a "[" that no "]" closes. Nothing is checked beyond that: the proxy
// settings, NO_PROXY and bypass lists and the explanation of a URL that does
// not parse each judge the host and port in their own way.
std::optional<HostPort> SplitHostPort(std::string_view text, ManyColons many_colons);

}  // namespace tarnwick::client
