/*
 * Makes the service's random secrets, user codes and UUIDs, and brings typed user codes into the
 * form in which they were issued. Randomness comes from the platform, and its failure is passed to
 * the caller with no weaker fallback.
 */
#include "service/tokens.h"

#include "platform/random.h"

namespace tarnwick::service {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";
// RFC 8628 suggests consonants only: no words, and no 0/O or 1/I confusion.
constexpr std::string_view kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte such as 0xAF gives the indexes 10 and 15, "af", and never a negative
  // one.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

}  // namespace

ErrorOr<std::string> NewSecret(std::string_view prefix) {
  // 32 bytes become 64 digits, so the prefix "twl_" gives 68 characters.
  TW_ASSIGN_OR_RETURN(auto bytes, platform::RandomBytes(32));
  return std::string(prefix) + Hex(bytes);
}

ErrorOr<std::string> NewUserCode() {
  std::string code;
  // Draws again in the rare case that fewer than eight of the 16 bytes are usable.
  while (code.size() < 8) {
    TW_ASSIGN_OR_RETURN(auto bytes, platform::RandomBytes(16));
    for (unsigned char b : bytes) {
      // Rejection sampling keeps every letter equally likely: 240 is the
      // largest multiple of 20 below 256.
      if (b < 240 && code.size() < 8) {
        // A byte of 45 gives 45 % 20 = 5, the letter H.
        code.push_back(kUserCodeAlphabet[b % kUserCodeAlphabet.size()]);
      }
    }
  }
  return code.substr(0, 4) + "-" + code.substr(4);
}

ErrorOr<std::string> NewUUID() {
  TW_ASSIGN_OR_RETURN(auto bytes, platform::RandomBytes(16));
  // Sets the version and variant bits and keeps the rest random: 0xAF becomes 0x4F here, and 0xFF
  // becomes 0xBF below.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  std::string hex = Hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string NormalizeUserCode(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == '-' || c == ' ') {
      continue;
    }
    code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  // "bcdf ghjk" becomes "BCDF-GHJK"; any other length gets no hyphen.
  if (code.size() == 8) {
    code.insert(4, "-");
  }
  return code;
}

}  // namespace tarnwick::service
