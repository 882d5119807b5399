/*
 * Decodes and writes UTF-8, escapes text for display and does small splitting, joining and ASCII
 * case jobs, keeping no state between calls. TrimSpace, Quote, IsValidUTF8 and ShortenText rest on
 * DecodeRune, which judges just the sequence at the front of a view; the loops then drop the bytes
 * it used and call it again. Quote builds its escapes from ShortEscape, AppendHexByte and
 * AppendU4Escape. TrimSpace and Split return views into the caller's text, which must outlive
 * them.
 */
#include "base/text.h"

#include <algorithm>

namespace tarnwick {
namespace {

// std::tolower would follow the locale and is undefined for negative char values; here bytes
// outside A-Z come back as they are.
char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Length of the white space rune that ends `s`, or 0.
std::size_t TrailingSpaceSize(std::string_view s) {
  // A UTF-8 sequence is at most four bytes; try each possible start.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    auto r = DecodeRune(s.substr(s.size() - len));
    // The rune must reach the end of `s`. In " \x80" the last two bytes decode as a space of size
    // 1, so the stray byte stays and shields the space from trimming.
    if (r && r->size == len) {
      return IsUnicodeSpace(r->value) ? len : 0;
    }
  }
  return 0;
}

}  // namespace

// The lead byte gives the length, the first payload bits and the smallest value that length may
// carry; each continuation byte adds six bits. E2 80 A6 goes 0x2, 0x80, 0x2026 and returns size 3.
std::optional<Rune> DecodeRune(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return Rune{b0, 1};
  }
  std::size_t len;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut short fails just like a broken one; IsValidUTF8 has to tell the two apart
  // itself.
  if (s.size() < len) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      return std::nullopt;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // C0 80 yields 0, below its minimum of 0x80 (overlong); ED A0 80 yields the surrogate 0xD800; F4
  // 90 80 80 yields 0x110000, past the last code point.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    return std::nullopt;
  }
  return Rune{r, len};
}

bool IsValidUTF8(std::string_view s, CutEnd cut_end) {
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (r) {
      s.remove_prefix(r->size);
      continue;
    }
    // A sequence has at most four bytes, so a failure with more than three left cannot come from
    // the cut.
    if (cut_end == CutEnd::kInvalid || s.size() > 3) {
      return false;
    }
    // The rest is the start of a sequence when some continuation completes
    // it. Only the byte after the lead has a narrower range than 80..BF, and
    // each of its ranges (80..8F, 80..9F, 90..BF, A0..BF) holds one of these.
    for (char second : {'\x80', '\x90', '\xA0'}) {
      std::string completed(s);
      // Only a lone lead byte needs `second`. E0 followed by 80 or 90 is overlong, but E0 A0 80
      // decodes, so a final E0 counts as a valid start.
      if (completed.size() == 1) {
        completed += second;
      }
      completed.append(4 - completed.size(), '\x80');
      if (auto whole = DecodeRune(completed); whole && whole->size > s.size()) {
        return true;
      }
    }
    return false;
  }
  return true;
}

// `r` is not checked: a surrogate would be written as three bytes that DecodeRune refuses, so pass
// only code points it could return.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto r = DecodeRune(s);
    // A byte that is not valid UTF-8 ends the trimming here, as it does at the other end.
    if (!r || !IsUnicodeSpace(r->value)) {
      break;
    }
    s.remove_prefix(r->size);
  }
  while (!s.empty()) {
    std::size_t n = TrailingSpaceSize(s);
    if (n == 0) {
      break;
    }
    s.remove_suffix(n);
  }
  return s;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (!r) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      AppendHexByte(out, b);
      // Only one byte is dropped, so decoding resumes right after it: C3 28 becomes \xc3 and then
      // a plain "(".
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r->value;
    // The short forms come before the range test below, which would otherwise write a line feed as
    // \x0a. \a and \v are handled apart because ShortEscape leaves them out.
    if (auto e = ShortEscape(c); !e.empty()) {
      out += e;
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      // C1 controls and the line separators would reach a terminal raw.
      AppendU4Escape(out, c);
    } else {
      out.append(s.substr(0, r->size));
    }
    s.remove_prefix(r->size);
  }
  out += '"';
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    // After a final separator `start` equals the size, which substr allows, so "a," gives "a" and
    // an empty piece.
    start = pos + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLowerChar);
  return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLowerChar(x) == AsciiLowerChar(y);
         });
}

bool StartsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

void AppendHexByte(std::string& out, unsigned char b, HexCase hex_case) {
  const char* digits = hex_case == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

void AppendU4Escape(std::string& out, char32_t c) {
  out += "\\u";
  AppendHexByte(out, static_cast<unsigned char>((c >> 8) & 0xFF));
  AppendHexByte(out, static_cast<unsigned char>(c & 0xFF));
}

// The views point at string literals and so stay valid; an empty one tells the caller to choose
// another form.
std::string_view ShortEscape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The first test keeps zero, which also divides evenly, as "0 bytes". 1572864 (one and a half
  // MiB) stays in bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string ShortenText(std::string_view s, std::size_t max) {
  if (s.size() <= max) {
    return std::string(s);
  }
  // The character that holds the byte at `max` starts at most three bytes
  // before it; when it is a whole character that the cut would split, the
  // cut goes before it. Stray bytes are no character and are cut anywhere.
  std::size_t cut = max;
  // `s` is longer than `max` here, so s[max] can be read. For 61 C3 A9 and a `max` of 2, `start`
  // steps back from A9 to C3; that character would end at 3, so the cut moves to 1.
  std::size_t start = max;
  while (start > 0 && max - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  if (auto r = DecodeRune(s.substr(start)); r && start < max && start + r->size > max) {
    cut = start;
  }
  std::string out(s.substr(0, cut));
  // The mark adds three bytes on top of `max`, so a buffer sized to `max` alone could not hold the
  // result.
  out += "\xE2\x80\xA6";  // "…"
  return out;
}

}  // namespace tarnwick
