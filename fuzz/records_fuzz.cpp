// The decoders of the records that come from the service. The first byte
// picks the record, the rest is its JSON text. Reading it straight from the
// text and reading the parsed tree give the same record or the same error. A
// record that decodes and has an encoder is written, read back and written
// again: both texts are equal.
// Records that carry a token are also decoded with a marked token put in
// front of the fuzzed members; no error may show it.
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/json.h"
#include "client/records.h"
#include "fuzz_check.h"

using namespace tarnwick;
using namespace tarnwick::client;
using tarnwick::fuzz::Require;

namespace {

// The token's mark. "secret" cannot be made by the escapes of quoted text, so
// it shows in an error only when the error holds the token.
constexpr std::string_view kMarker = "tw-secret-";
constexpr std::string_view kSecret = "secret";

template <typename Record>
std::string EncodeText(const Record& r) {
  json::Encoder enc;
  Encode(enc, r);
  return enc.Take();
}

// The record as text, to compare two of them.
template <typename Record>
std::string Fields(const Record& r) {
  if constexpr (std::is_same_v<Record, RefreshResponse>) {
    return EncodeText(DeviceTokenResponse{r.AccessToken, r.RefreshToken, r.TokenType, r.ExpiresIn});
  } else {
    return EncodeText(r);
  }
}

// Reading straight from the text gives what parsing and decoding the tree
// gives: the same record or the same error.
template <typename Record>
void SameStraightFromText(std::string_view text) {
  Record tree;
  auto v = json::Parse(text);
  ErrorOr<void> through_tree = v ? Decode(*v, tree) : ErrorOr<void>(Fail(v.error()));
  Record straight;
  auto direct = DecodeJSON(text, straight);
  Require(direct.has_value() == through_tree.has_value(),
          "reading straight from the text succeeds when reading the tree does", text);
  if (!direct) {
    Require(direct.error().message() == through_tree.error().message(),
            "reading straight from the text fails with the error of the tree", text);
    return;
  }
  Require(Fields(straight) == Fields(tree),
          "reading straight from the text gives the record of the tree", text);
}

template <typename Record>
void RoundTrip(std::string_view text) {
  SameStraightFromText<Record>(text);
  auto v = json::Parse(text);
  if (!v) {
    return;
  }
  Record first;
  if (!Decode(*v, first)) {
    return;
  }
  if constexpr (requires(json::Encoder & e, const Record& r) { Encode(e, r); }) {
    std::string once = EncodeText(first);
    auto v2 = json::Parse(once);
    Require(v2.has_value(), "an encoded record parses", once);
    Record second;
    auto decoded = Decode(*v2, second);
    Require(decoded.has_value(), "an encoded record decodes", once);
    Require(EncodeText(second) == once, "decode, encode, decode gives the same record", once);
  }
}

// Decodes `{"<key>":"<marker><token>",` + rest; the error must not show the
// token. The token is the input's first line without quotes or backslashes,
// so it may hold control characters and bytes that are not UTF-8.
template <typename Record>
void TokenNeverShown(std::string_view key, std::string_view token_line, std::string_view rest) {
  if (rest.find(kSecret) != std::string_view::npos) {
    return;
  }
  std::string token(kMarker);
  for (char c : token_line) {
    if (c != '"' && c != '\\') {
      token += c;
    }
  }
  std::string doc = "{\"" + std::string(key) + "\":\"" + token + "\"," + std::string(rest);
  Record straight;
  if (auto direct = DecodeJSON(doc, straight); !direct) {
    Require(direct.error().message().find(kSecret) == std::string::npos,
            "reading straight from the text never shows a token", direct.error().message());
  }
  auto v = json::Parse(doc);
  if (!v) {
    Require(v.error().message().find(kSecret) == std::string::npos,
            "a parse error never shows a token", v.error().message());
    return;
  }
  Record r;
  auto decoded = Decode(*v, r);
  if (!decoded) {
    Require(decoded.error().message().find(kSecret) == std::string::npos,
            "a decoding error never shows a token", decoded.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view text = fuzz::AsText(data + 1, size - 1);
  std::string_view token_line = text.substr(0, text.find('\n'));
  std::string_view rest =
      token_line.size() < text.size() ? text.substr(token_line.size() + 1) : std::string_view();
  switch (data[0] % 12) {
    case 0:
      RoundTrip<DeviceStartResponse>(text);
      break;
    case 1:
      RoundTrip<DeviceTokenResponse>(text);
      break;
    case 2:
      RoundTrip<RefreshResponse>(text);
      break;
    case 3:
      RoundTrip<StartLabRequest>(text);
      break;
    case 4:
      RoundTrip<StartLabResponse>(text);
      break;
    case 5:
      RoundTrip<MeResponse>(text);
      break;
    case 6:
      RoundTrip<TaskChecker>(text);
      break;
    case 7:
      RoundTrip<TaskCheckerResponse>(text);
      break;
    case 8:
      RoundTrip<ProgressResponse>(text);
      break;
    case 9:
      TokenNeverShown<DeviceTokenResponse>("access_token", token_line, rest);
      TokenNeverShown<DeviceTokenResponse>("refresh_token", token_line, rest);
      break;
    case 10:
      TokenNeverShown<RefreshResponse>("refresh_token", token_line, rest);
      break;
    case 11:
      TokenNeverShown<StartLabResponse>("lab_token", token_line, rest);
      break;
  }
  return 0;
}
