#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::client {

// Checks `text` as an RFC 3986 URI reference (absolute or relative). Fails
// with `parse "TEXT": <reason>`.
ErrorOr<void> ValidateReference(std::string_view text);

// An IPv4 or IPv6 address. IPv4 addresses use the first four bytes.
struct IPAddress {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 32;  // 32 for IPv4, 128 for IPv6

  bool IsLoopback() const;
  // True when the first `prefix` bits of this address and `net` agree and
  // both are of the same family.
  bool InPrefix(const IPAddress& net, int prefix) const;
};

// Parses a bare IPv4 address ("127.0.0.1") or IPv6 address ("::1", without
// brackets); nullopt for anything else.
std::optional<IPAddress> ParseIP(std::string_view text);

// The parts of an absolute URL that choosing a proxy and forwarding
// credentials look at.
struct URLParts {
  std::string scheme;           // lower case; empty when the URL has none
  std::string host;             // lower case, without the brackets of an IPv6 literal
  std::string port;             // as written; empty when absent
  std::optional<IPAddress> ip;  // set when the host is an IP literal

  // The port, or the scheme's default (80 for http, 443 for https). An empty
  // port ("http://host:/") is the scheme's default, as for no port at all.
  std::string EffectivePort() const;
  // EffectivePort() as a number. A port is 1 to 65535 written in decimal
  // digits (leading zeros allowed); anything else, or a scheme without a
  // default and no port, fails with `invalid port ":PORT" after host`.
  ErrorOr<std::uint16_t> PortNumber() const;
};

// Parses `url` as a URI reference. Fails with `parse "URL": <reason>`.
ErrorOr<URLParts> ParseURL(std::string_view url);

// True when the service address `address` can be requested at all, as the
// client takes it (trimmed, trailing "/" removed): an http or https URL with
// a host. Nothing is resolved or sent; the port is judged at the request.
bool IsUsableAddress(std::string_view address);

// Resolves the reference `ref` against the absolute URL `base` (RFC 3986
// section 5), as a redirect's Location is resolved against the request URL.
ErrorOr<std::string> ResolveReference(std::string_view base, std::string_view ref);

// True when `sub` is `parent` or a subdomain of it. Host names must already
// be in lower case; an IPv6 literal is only ever equal to itself.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// True when the host of `sub` is the host of `parent` or a subdomain of it.
// Names are compared in lower case (a trailing dot makes another name); IP
// literals by their address, so "[::1]" and "[0:0:0:0:0:0:0:1]" are one host,
// and an IP literal has no subdomains: "x.127.0.0.1" is a name, which could
// lead anywhere.
bool SameHostOrSubdomain(const URLParts& sub, const URLParts& parent);

// True when `a` and `b` name the same host, compared as SameHostOrSubdomain
// does but without subdomains. Ports are not compared.
bool SameHost(const URLParts& a, const URLParts& b);

// Where a redirect may take what a request holds for `from`: `to` must have
// the same scheme and the same port (the scheme's default port filled in,
// so "http://h/" and "http://h:80/" agree) and, for the Authorization header,
// the same host or one of its subdomains (SameHostOrSubdomain), for a body
// that carries a secret the same host (SameHost). Another port or another
// scheme on the same host may be another service.
bool HeaderMayFollow(const URLParts& to, const URLParts& from);
bool SecretBodyMayFollow(const URLParts& to, const URLParts& from);

// `url` with the secret of its user information replaced by "***": the
// password ("https://user:***@host"), or the user name when no password
// follows it ("https://***@host", a token given as a user name), for showing
// a service or proxy address in an error or a usage block. Works on any
// text, whether or not it parses, and on proxy addresses without a scheme
// ("user:***@proxy:3128").
std::string RedactURL(std::string_view url);

// `text` (an error text of the HTTP library) with every occurrence of each
// of `addresses` shown as RedactURL shows it, and the secret of each, as
// written or percent-decoded, masked wherever else it appears.
std::string MaskAddresses(std::string_view text, std::initializer_list<std::string_view> addresses);

}  // namespace tarnwick::client
