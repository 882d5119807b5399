#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Removes leading and trailing Unicode white space: space, tab, CR, LF,
// vertical tab, form feed, U+0085, U+00A0 and the other Unicode space
// characters. A byte-order mark is not white space.
std::string_view TrimSpace(std::string_view s);

// True when `s` is empty after TrimSpace.
inline bool IsBlank(std::string_view s) {
  return TrimSpace(s).empty();
}

// `s` in double quotes with backslash escapes (\" \\ \n \t ..., \xHH for other
// control bytes and bytes that are not valid UTF-8, \u00XX for C1 controls,
// \u2028 and \u2029).
std::string Quote(std::string_view s);

// Decodes the UTF-8 sequence at the start of `s`. Returns the code point and
// its length in bytes, or nullopt for a byte that does not start a valid
// sequence (overlong forms and surrogates are invalid).
struct Rune {
  char32_t value;
  std::size_t size;
};
std::optional<Rune> DecodeRune(std::string_view s);

// Whether a sequence that the end of the text cuts short counts as valid:
// text taken up to a size limit may end in the middle of a character.
enum class CutEnd { kInvalid, kValid };

// True when all of `s` is valid UTF-8 (every sequence DecodeRune accepts).
// With CutEnd::kValid, `s` may also end in the first bytes of a valid
// sequence.
bool IsValidUTF8(std::string_view s, CutEnd cut_end = CutEnd::kInvalid);

// Appends the UTF-8 form of `r` to `out`.
void AppendRune(std::string& out, char32_t r);

// Splits `s` at every `sep`; an empty `s` gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char sep);

// `parts` joined with `sep`.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// `s` with the ASCII letters A-Z in lower case; every other byte as it is.
// Host names, schemes and header names compare this way, whatever the locale.
std::string AsciiLower(std::string_view s);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// True when `s` begins with `prefix`, ASCII letters compared without case.
bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int HexDigit(char c);

inline bool IsHexDigit(char c) {
  return HexDigit(c) >= 0;
}

enum class HexCase { kLower, kUpper };

// Appends the two hexadecimal digits of `b`, e.g. "0a" (or "0A").
void AppendHexByte(std::string& out, unsigned char b, HexCase hex_case = HexCase::kLower);

// The backslash escape that C and JSON both write for `c` (\" \\ \b \f \n \r
// \t), or an empty view for any other character.
std::string_view ShortEscape(char32_t c);

// Appends "\u" and the four lower-case hexadecimal digits of `c` (at most
// U+FFFF), e.g. "\u202e".
void AppendU4Escape(std::string& out, char32_t c);

// A size as its limits are written: "32 MiB" for whole mebibytes, else
// "N bytes".
std::string SizeText(std::size_t bytes);

// The longest text from another program (a service's message, a body, a
// value it sent) that an error shows.
inline constexpr std::size_t kMaxShownTextBytes = 512;

// `s` cut to at most `max` bytes on a UTF-8 character boundary, with "…"
// after it when something was cut. The cut is made in the text itself, so
// an escape that a later filter writes for a byte is never split.
std::string ShortenText(std::string_view s, std::size_t max = kMaxShownTextBytes);

}  // namespace tarnwick
