// The URI reference reader and what is built on it. The input is a reference;
// with a line break, the part before it is the base to resolve it against.
// Checks: our reader and liburiparser agree on the verdict, the error offset,
// the parts and the resolution, and on the input read as a bare IP address;
// validation and URL parsing agree with the reader; parts are pieces of the
// text; a resolved reference is an absolute URI that resolves to itself;
// redaction never shows a password.
#include <cstdint>
#include <string>

#include "client/ip_literal.h"
#include "client/uri_reference.h"
#include "client/url.h"
#include "fuzz_check.h"
#include "support/uriparser_oracle.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

namespace {

constexpr std::string_view kBases[] = {
    "http://127.0.0.1:8080/a/b/c?q=1#f",
    "https://user:pw@localhost/a/",
    "http://[::1]/",
};

void CheckReference(std::string_view text) {
  auto parts = client::ParseUriReference(text);
  auto oracle = oracle::UriparserParse(text);
  Require(parts.has_value() == oracle.has_value(), "liburiparser gives the same verdict",
          std::string(text));
  if (parts) {
    Require(*parts == *oracle, "liburiparser reads the same parts", std::string(text));
  } else {
    Require(parts.error() == oracle.error(), "liburiparser stops at the same byte",
            std::string(text) + "\n" + std::to_string(parts.error()) + " vs " +
                std::to_string(oracle.error()));
  }
  auto valid = client::ValidateReference(text);
  auto url = client::ParseURL(text);
  Require(parts.has_value() == valid.has_value(), "validation agrees with the reader",
          std::string(text));
  Require(parts.has_value() == url.has_value(), "URL parsing agrees with the reader",
          std::string(text));
  if (!parts) {
    Require(parts.error() <= text.size(), "the error offset lies in the text");
    Require(valid.error().message().starts_with("parse \""), "errors name the text",
            valid.error().message());
    return;
  }
  Require(text.find(parts->scheme) != std::string_view::npos, "scheme is from the text");
  Require(text.find(parts->host) != std::string_view::npos, "host is from the text");
  Require(text.find(parts->port) != std::string_view::npos, "port is from the text");
  if (url->ip) {
    // An IP literal host reads the same through ParseIP.
    auto ip = client::ParseIP(url->host);
    Require(!ip || ip->bytes == url->ip->bytes, "IP literal reads the same", url->host);
  }
}

// `uri` with every "/./" made "/" and a final "/." made "/".
std::string WithoutDotSegments(std::string uri) {
  for (auto pos = uri.find("/./"); pos != std::string::npos; pos = uri.find("/./")) {
    uri.erase(pos, 2);
  }
  if (uri.ends_with("/.")) {
    uri.pop_back();
  }
  return uri;
}

// `idempotent`: the base has no dot segments, so resolving the result again
// must give it back (with an empty reference path the base's path is taken
// as it is, dot segments included).
void CheckResolved(std::string_view base, std::string_view ref, bool idempotent) {
  std::string both = std::string(base) + "\n" + std::string(ref);
  auto ours = client::ResolveUriReference(base, ref);
  auto theirs = oracle::UriparserResolve(base, ref);
  Require(ours.has_value() == theirs.has_value(), "liburiparser resolves the same references",
          both);
  if (ours) {
    Require(oracle::SameResolutionUpToRfc(*ours, *theirs), "liburiparser resolves to the same URI",
            both + "\n" + *ours + "\n" + *theirs);
  }
  auto resolved = client::ResolveReference(base, ref);
  Require(resolved.has_value() == ours.has_value(), "the client resolves what the reader does",
          both);
  if (!resolved) {
    return;
  }
  Require(*resolved == *ours, "the client's resolution is the reader's", both);
  auto parts = client::ParseUriReference(*resolved);
  Require(parts.has_value(), "a resolved reference parses", *resolved);
  Require(!parts->scheme.empty(), "a resolved reference is absolute", *resolved);
  // An absolute reference without an authority never reads back with one.
  auto ref_parts = client::ParseUriReference(ref);
  Require(ref_parts->scheme.empty() || ref_parts->host_kind != client::UriParts::HostKind::kNone ||
              parts->host_kind == client::UriParts::HostKind::kNone,
          "no authority appears in resolving", both + "\n" + *resolved);
  // Resolution removes dot segments, so an absolute result stays as it is,
  // up to the "." segments that may be left where a path would otherwise
  // begin with "//"; the second pass may drop them.
  if (!idempotent || parts->host.empty()) {
    return;
  }
  auto again = client::ResolveReference(base, *resolved);
  Require(again.has_value(), "a resolved reference resolves again", *resolved);
  Require(WithoutDotSegments(*again) == WithoutDotSegments(*resolved), "resolving is idempotent",
          *resolved + "\n" + *again);
}

void CheckRedaction(std::string_view text) {
  std::string redacted = client::RedactURL(text);
  auto scheme_end = text.find("://");
  // A "://" after the first "/", "?" or "#" begins no authority.
  if (scheme_end != std::string_view::npos && scheme_end > text.find_first_of("/?#")) {
    scheme_end = std::string_view::npos;
  }
  if (scheme_end == std::string_view::npos) {
    // A proxy address may come without a scheme: its user part, up to the
    // last "@", may be masked, and nothing else.
    auto at = text.rfind('@');
    if (at == std::string_view::npos) {
      Require(redacted == text, "nothing to redact without a user part");
      return;
    }
    Require(redacted.ends_with(text.substr(at)), "what follows the user part is kept", redacted);
    return;
  }
  std::string_view auth = text.substr(scheme_end + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  auto at = auth.rfind('@');
  if (at == std::string_view::npos) {
    return;
  }
  auto colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  std::string_view userinfo_end = auth.substr(at);
  Require(redacted.find(":***" + std::string(userinfo_end)) != std::string::npos,
          "the password is replaced", redacted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  if (auto nl = text.find('\n'); nl != std::string_view::npos) {
    std::string_view base = text.substr(0, nl);
    std::string_view ref = text.substr(nl + 1);
    CheckReference(base);
    CheckReference(ref);
    CheckResolved(base, ref, false);
    CheckRedaction(base);
    return 0;
  }
  CheckReference(text);
  for (std::string_view base : kBases) {
    CheckResolved(base, text, true);
  }
  CheckRedaction(text);
  auto address = client::ReadIPAddress(text);
  auto oracle_address = oracle::UriparserParseIP(text);
  Require(address.has_value() == oracle_address.has_value(),
          "liburiparser reads the same addresses", std::string(text));
  if (address) {
    Require(address->kind == oracle_address->kind && address->bytes == oracle_address->bytes,
            "liburiparser reads the same address", std::string(text));
  }
  if (auto ip = client::ParseIP(text)) {
    Require(ip->bits == 32 || ip->bits == 128, "an address is IPv4 or IPv6");
    (void)ip->IsLoopback();
  }
  return 0;
}
