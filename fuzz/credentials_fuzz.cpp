// The credentials file reader. The first byte picks the check:
//  - even: the rest is the file's text; a record that decodes and can be
//    written is written, read back and written again, giving the same bytes;
//  - odd: the rest's first line is a token (quotes and backslashes dropped,
//    so control characters and bytes that are not UTF-8 stay), put after a
//    marker as access_token or refresh_token in front of the fuzzed members;
//    no error may show it.
#include <cstdint>
#include <string>

#include "auth/credentials.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

namespace {

// The token's mark. "secret" cannot be made by the escapes of quoted text, so
// it shows in an error only when the error holds the token.
constexpr std::string_view kMarker = "tw-secret-";
constexpr std::string_view kSecret = "secret";

void RoundTrip(std::string_view text) {
  auto first = auth::DecodeCredentials(text);
  if (!first) {
    Require(!first.error().message().empty(), "an error has a message");
    return;
  }
  auto written = auth::EncodeCredentials(*first);
  if (!written) {
    // Only an expiry outside the four-digit years cannot be written.
    Require(written.error().message().find("year outside of range") != std::string::npos,
            "only the expiry may fail to be written", written.error().message());
    return;
  }
  auto second = auth::DecodeCredentials(*written);
  Require(second.has_value(), "written credentials read back", *written);
  Require(second->AccessToken == first->AccessToken &&
              second->RefreshToken == first->RefreshToken &&
              second->TokenType == first->TokenType && second->ExpiresAt == first->ExpiresAt,
          "written credentials read back as the same record", *written);
  auto again = auth::EncodeCredentials(*second);
  Require(again.has_value() && *again == *written, "writing is stable", *written);
}

void TokenNeverShown(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  std::string_view rest = line.size() < text.size() ? text.substr(line.size() + 1) : "";
  if (rest.find(kSecret) != std::string_view::npos) {
    return;
  }
  std::string token(kMarker);
  for (char c : line) {
    if (c != '"' && c != '\\') {
      token += c;
    }
  }
  for (std::string_view key : {"access_token", "refresh_token"}) {
    std::string doc = "{\"" + std::string(key) + "\":\"" + token + "\"," + std::string(rest);
    auto c = auth::DecodeCredentials(doc);
    if (!c) {
      Require(c.error().message().find(kSecret) == std::string::npos,
              "an error never shows a token", c.error().message());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view text = fuzz::AsText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    RoundTrip(text);
  } else {
    TokenNeverShown(text);
  }
  return 0;
}
