#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace tarnwick::client {

// An IP address as a URI host or a bare address writes it.
struct IPLiteral {
  enum class Kind { kIPv4, kIPv6, kIPvFuture };

  Kind kind = Kind::kIPv4;
  // The address of an IPv4 literal (first four bytes) or an IPv6 one; all
  // zero for an IPvFuture literal, which this program cannot read.
  std::array<std::uint8_t, 16> bytes{};
};

// Reads the IP literal of a URI host that begins with the "[" at `pos` of
// `text`: an IPv6 address (up to eight groups of one to four hexadecimal
// digits, one "::" for a run of zero groups, an IPv4 address in place of the
// last two groups; no zone) or an IPvFuture ("v" 1*HEXDIG "." ...), up to
// its "]". Returns the offset of the "]", or fails with the offset of the
// first byte that cannot continue the literal (the length of `text` when it
// ends first).
std::expected<std::size_t, std::size_t> ReadIPLiteral(std::string_view text, std::size_t pos,
                                                      IPLiteral& out);

// Reads all of `text` as a bare IP address: an IPv6 address as ReadIPLiteral
// reads it inside brackets when `text` holds a colon, otherwise an IPv4
// address (four decimal octets separated by ".", without leading zeros).
// nullopt for anything else.
std::optional<IPLiteral> ReadIPAddress(std::string_view text);

}  // namespace tarnwick::client
