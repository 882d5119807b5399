#include "base/terminal_text.h"

#include <utility>

#include "base/text.h"

namespace tarnwick {
namespace {

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  AppendHexByte(out, b);
}

// How many bytes at the end of `s` start a UTF-8 character that `s` cuts
// short (0 when it ends on a whole character or on bytes that start none).
std::size_t CutShortTail(std::string_view s) {
  std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) {
      continue;  // a continuation byte: the lead is further back
    }
    std::size_t need = c >= 0xC2 && c <= 0xDF   ? 2
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    return need > back ? back : 0;
  }
  return 0;
}

// The characters with Unicode's Bidi_Control property, which set, mark or
// isolate a writing direction: U+061C (Arabic letter mark), U+200E and U+200F
// (left-to-right and right-to-left marks), U+202A to U+202E (embeddings and
// overrides) and U+2066 to U+2069 (isolates). Shown raw they can reorder what
// is printed around them on the line.
bool IsDirectionControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Appends the safe form of `s`; line feed and tab pass when `keep_lines`.
void AppendSafe(std::string& out, std::string_view s, bool keep_lines = true) {
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (!r) {
      AppendByteEscape(out, static_cast<unsigned char>(s.front()));
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r->value;
    if ((c < 0x20 && !(keep_lines && (c == '\n' || c == '\t'))) || c == 0x7F) {
      AppendByteEscape(out, static_cast<unsigned char>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || IsDirectionControl(c)) {
      AppendU4Escape(out, c);
    } else {
      out.append(s.substr(0, r->size));
    }
    s.remove_prefix(r->size);
  }
}

struct Range {
  char32_t first, last;
};

// Characters that take no column of their own.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},   {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE0FFF},
};

// East Asian wide and fullwidth characters, and the emoji that terminals
// show two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges) {
    if (c < r.first) {
      return false;  // sorted: no later range holds it
    }
    if (c <= r.last) {
      return true;
    }
  }
  return false;
}

std::size_t Columns(char32_t c) {
  if (InRanges(kZeroWidth, c)) {
    return 0;
  }
  return InRanges(kWide, c) ? 2 : 1;
}

// The next character of `s` (at least one byte) and its columns.
std::pair<std::size_t, std::size_t> NextCharacter(std::string_view s) {
  auto r = DecodeRune(s);
  if (!r) {
    return {1, 1};
  }
  return {r->size, Columns(r->value)};
}

}  // namespace

std::string SafeLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendSafe(out, text, false);
  return out;
}

std::size_t DisplayColumns(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    auto [size, width] = NextCharacter(text);
    columns += width;
    text.remove_prefix(size);
  }
  return columns;
}

std::string_view CutToColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [size, width] = NextCharacter(text.substr(at));
    if (used + width > columns) {
      break;
    }
    used += width;
    at += size;
  }
  return text.substr(0, at);
}

std::string TerminalSafeFilter::Feed(std::string_view bytes) {
  std::string out;
  if (!pending_.empty()) {
    // What was held back is completed, or shown to be broken, by at most
    // three bytes of this piece; the rest is read where it lies.
    std::string head = pending_ + std::string(bytes.substr(0, 3));
    if (CutShortTail(head) == head.size()) {
      pending_ = std::move(head);  // still short of a whole character
      return out;
    }
    std::string_view whole(head);
    std::size_t at = 0;
    while (at < pending_.size()) {
      auto r = DecodeRune(whole.substr(at));
      at += r ? r->size : 1;
    }
    AppendSafe(out, whole.substr(0, at));
    bytes.remove_prefix(at - pending_.size());
    pending_.clear();
  }
  std::size_t hold = CutShortTail(bytes);
  out.reserve(out.size() + bytes.size());
  AppendSafe(out, bytes.substr(0, bytes.size() - hold));
  pending_.assign(bytes.substr(bytes.size() - hold));
  return out;
}

std::string TerminalSafeFilter::Flush() {
  std::string out;
  AppendSafe(out, pending_);
  pending_.clear();
  return out;
}

TerminalSafeWriter::~TerminalSafeWriter() {
  std::string rest = filter_.Flush();
  if (!rest.empty()) {
    out_.Write(rest);
  }
}

void TerminalSafeWriter::Write(std::string_view bytes) {
  std::string safe = filter_.Feed(bytes);
  if (!safe.empty()) {
    out_.Write(safe);
  }
}

}  // namespace tarnwick
