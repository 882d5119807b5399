// The readers of IP literals: strict dotted-decimal IPv4 (no leading zeros,
// no shortened forms such as "127.1"), IPv6 in the RFC 3986 grammar (no zone
// identifier) and IPvFuture, which is only checked.

#include "client/ip_literal.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "client/uri_chars.h"

namespace tarnwick::client {
namespace {

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
std::optional<std::array<std::uint8_t, 4>> ReadIPv4(std::string_view s) {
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

// Where an IPv6 address ends: at the "]" of an IP literal, or at the end of
// a bare address, which reads as that "]".
enum class AddressEnd { kBracket, kEndOfText };

// The IPv6address rule: up to eight groups of one to four hexadecimal digits,
// one "::" for a run of zero groups, and an IPv4 address in place of the last
// two groups. A reader reads one address.
class IPv6Reader {
 public:
  IPv6Reader(std::string_view text, AddressEnd end) : text_(text), end_(end) {}
  // It points into itself.
  IPv6Reader(const IPv6Reader&) = delete;
  IPv6Reader& operator=(const IPv6Reader&) = delete;

  // Reads the address from `pos` up to its end. Returns the offset of the
  // "]" (the length of the text for a bare address), or fails with the offset
  // of the first byte that cannot continue the address.
  std::expected<std::size_t, std::size_t> Read(std::size_t pos, std::array<std::uint8_t, 16>& out) {
    auto end = ReadGroups(pos);
    if (end && !v4_.empty()) {
      end = ReadIPv4Tail(*end);
    }
    if (end) {
      Write(out);
    }
    return end;
  }

 private:
  // True when `i` is past the end of a text that ended before the "]".
  bool PastEnd(std::size_t i) const { return end_ == AddressEnd::kBracket && i >= text_.size(); }
  // The byte at `i`; the end of a bare address reads as "]".
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : ']'; }
  bool InTail() const { return groups_ == &tail_; }
  int GroupCount() const { return static_cast<int>(head_.size() + tail_.size()); }

  void EndGroup() {
    groups_->push_back(value_);
    digits_ = 0;
    value_ = 0;
    letter_ = false;
  }

  // Ends the decimal octet read so far, which ends just before `i`; fails
  // with the offset of the byte that makes it wrong.
  std::optional<std::size_t> EndOctet(std::size_t i) {
    if (auto at = OctetError(decimal_, digits_, i)) {
      return at;
    }
    v4_.push_back(OctetValue(decimal_, digits_));
    digits_ = 0;
    return std::nullopt;
  }

  // The hexadecimal groups, up to the "]" or to the "." after the first
  // octet of a trailing IPv4 address; returns the offset of either.
  std::expected<std::size_t, std::size_t> ReadGroups(std::size_t pos) {
    for (std::size_t i = pos;; ++i) {
      if (PastEnd(i)) {
        return std::unexpected(text_.size());
      }
      char c = At(i);
      if (c == ':') {
        auto last = ReadColon(i);
        if (!last) {
          return last;
        }
        i = *last;
        continue;
      }
      std::optional<std::size_t> error = i;
      if (IsHexDigit(c)) {
        error = AddHexDigit(c, i);
      } else if (c == '.' || c == ']') {
        // The groups end: a trailing IPv4 address begins, or the address ends.
        error = c == '.' ? StartIPv4(i) : Close(i);
        if (!error) {
          return i;
        }
      }
      if (error) {
        return std::unexpected(*error);
      }
    }
  }

  // The hexadecimal digit `c` at `i`; a fifth in a group fails there.
  std::optional<std::size_t> AddHexDigit(char c, std::size_t i) {
    if (digits_ == 4) {
      return i;
    }
    letter_ = letter_ || !IsDigit(c);
    decimal_[digits_++] = IsDigit(c) ? c - '0' : 0;
    value_ = static_cast<std::uint16_t>(value_ << 4 | HexDigit(c));
    return std::nullopt;
  }

  // A ":" at `i`, or the "::" that begins there; returns the offset of its
  // last colon.
  std::expected<std::size_t, std::size_t> ReadColon(std::size_t i) {
    auto fail = [](std::size_t at) { return std::unexpected(at); };
    if (digits_ > 0) {
      EndGroup();
      if (GroupCount() == 8 || (InTail() && GroupCount() == 7)) {
        return fail(i);
      }
    }
    letter_ = false;
    if (PastEnd(i + 1)) {
      return fail(i + 1);
    }
    if (At(i + 1) == ':') {
      ++i;
      if (InTail()) {
        return fail(i);  // a second "::"
      }
      groups_ = &tail_;
      if (At(i + 1) == ':') {
        return fail(i + 1);
      }
    } else if (GroupCount() == 0 || At(i + 1) == ']') {
      return fail(i);  // a single ":" first or last
    }
    return i;
  }

  // A "." at `i`: the group read so far was the first octet of an IPv4
  // address, which stands for the last two groups.
  std::optional<std::size_t> StartIPv4(std::size_t i) {
    bool room = InTail() ? GroupCount() <= 5 : GroupCount() == 6;
    if (!room || letter_ || digits_ == 0 || digits_ == 4) {
      return i;
    }
    value_ = 0;
    return EndOctet(i);
  }

  // The "]" at `i`.
  std::optional<std::size_t> Close(std::size_t i) {
    if (!InTail() && !(GroupCount() == 7 && digits_ > 0)) {
      return i;  // too few groups
    }
    if (digits_ > 0) {
      EndGroup();
      if (InTail() && GroupCount() > 7) {
        return i;  // too many groups beside "::"
      }
    }
    return std::nullopt;
  }

  // The rest of a trailing IPv4 address, after the "." at `i`, up to the
  // "]"; returns the offset of the "]".
  std::expected<std::size_t, std::size_t> ReadIPv4Tail(std::size_t i) {
    for (++i;; ++i) {
      if (PastEnd(i)) {
        return std::unexpected(text_.size());
      }
      char c = At(i);
      if (IsDigit(c)) {
        if (digits_ == 4) {
          return std::unexpected(i);
        }
        decimal_[digits_++] = c - '0';
        continue;
      }
      bool last = c == ']';
      if ((c != '.' && !last) || digits_ == 0 || digits_ == 4 || (last && v4_.size() != 3) ||
          (!last && v4_.size() == 4)) {
        return std::unexpected(i);
      }
      if (auto at = EndOctet(i)) {
        return std::unexpected(*at);
      }
      if (last) {
        break;
      }
    }
    groups_->push_back(static_cast<std::uint16_t>(v4_[0] << 8 | v4_[1]));
    groups_->push_back(static_cast<std::uint16_t>(v4_[2] << 8 | v4_[3]));
    return i;
  }

  void Write(std::array<std::uint8_t, 16>& out) const {
    out = {};
    std::size_t k = 0;
    for (auto g : head_) {
      out[k++] = static_cast<std::uint8_t>(g >> 8);
      out[k++] = static_cast<std::uint8_t>(g & 0xff);
    }
    k = 16 - 2 * tail_.size();
    for (auto g : tail_) {
      out[k++] = static_cast<std::uint8_t>(g >> 8);
      out[k++] = static_cast<std::uint8_t>(g & 0xff);
    }
  }

  std::string_view text_;
  AddressEnd end_;
  std::vector<std::uint16_t> head_, tail_;  // groups before and after "::"
  std::vector<std::uint16_t>* groups_ = &head_;
  int digits_ = 0;       // in the group being read
  int decimal_[4] = {};  // its digits, should it turn out to be an octet
  bool letter_ = false;  // it has a hexadecimal letter
  std::uint16_t value_ = 0;
  std::vector<std::uint8_t> v4_;  // the octets of a trailing IPv4 address
};

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ), read from `pos` (the
// "v") up to the closing "]". Returns the offset of the "]", or fails with
// the offset of the first byte that does not fit.
std::expected<std::size_t, std::size_t> ReadIPvFuture(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto fail = [&](std::size_t i) { return std::unexpected(std::min(i, text.size())); };
  std::size_t i = pos + 1;
  if (!IsHexDigit(at(i))) {
    return fail(i);
  }
  while (IsHexDigit(at(i))) {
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

}  // namespace

std::expected<std::size_t, std::size_t> ReadIPLiteral(std::string_view text, std::size_t pos,
                                                      IPLiteral& out) {
  out = {};
  if (pos + 1 < text.size() && (text[pos + 1] == 'v' || text[pos + 1] == 'V')) {
    out.kind = IPLiteral::Kind::kIPvFuture;
    return ReadIPvFuture(text, pos + 1);
  }
  out.kind = IPLiteral::Kind::kIPv6;
  return IPv6Reader(text, AddressEnd::kBracket).Read(pos + 1, out.bytes);
}

std::optional<IPLiteral> ReadIPAddress(std::string_view text) {
  IPLiteral ip;
  if (text.find(':') != std::string_view::npos) {
    ip.kind = IPLiteral::Kind::kIPv6;
    auto end = IPv6Reader(text, AddressEnd::kEndOfText).Read(0, ip.bytes);
    if (!end || *end != text.size()) {
      return std::nullopt;
    }
    return ip;
  }
  auto v4 = ReadIPv4(text);
  if (!v4) {
    return std::nullopt;
  }
  std::copy(v4->begin(), v4->end(), ip.bytes.begin());
  return ip;
}

}  // namespace tarnwick::client
