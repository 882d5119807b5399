#include "base/json_decode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick::json {
namespace {

using nlohmann::json;

// Deeper documents are refused: a tree built from one is freed and written
// recursively, and no document this program reads comes near this.
constexpr std::size_t kMaxDepth = 512;

// What the reader may say it expected, at the end of its messages.
constexpr std::string_view kTokenKinds[] = {
    "'[', '{', or a literal",
    "string literal",
    "number literal",
    "true literal",
    "false literal",
    "null literal",
    "end of input",
    "'['",
    "'{'",
    "']'",
    "'}'",
    "':'",
    "','",
};

// The reader's messages begin with an internal tag such as
// "[json.exception.parse_error.101] "; the rest is what a user can act on,
// except the "; last read: '...'" part: it echoes the bytes of the broken
// token, which may be a token or a secret from a damaged file.
std::string ReaderMessage(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  std::string msg(what);
  if (auto pos = msg.find("; last read: "); pos != std::string::npos) {
    // The token may itself hold "; expected ", so keep only a suffix that
    // names one of the reader's token kinds.
    std::string expected;
    for (std::string_view kind : kTokenKinds) {
      std::string suffix = "'; expected " + std::string(kind);
      if (msg.size() >= pos + suffix.size() && msg.ends_with(suffix)) {
        expected = suffix.substr(1);
        break;
      }
    }
    msg = msg.substr(0, pos) + expected;
  }
  // Other messages may quote a token of the text as well.
  return ShortenText(msg);
}

// The code unit of a "\uXXXX" escape at the start of `s`, or -1.
int UnicodeEscape(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') {
    return -1;
  }
  int unit = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) {
      return -1;
    }
    unit = unit * 16 + d;
  }
  return unit;
}

// String literals with more than this many bytes between their quotes are
// cut out of the text the reader reads and decoded here, each straight into
// the string handed on (see Repair): the reader would gather each in a
// buffer that grows by doubling and hand a copy of it on, which for a long
// one costs several times its size at once.
constexpr std::size_t kMaxReaderString = 4096;

// Whether Repair may have anything to change in `text`: a byte outside
// ASCII, a "\u" escape that may be a surrogate ("\uD..."), a number that is
// long (it then holds a run of at least 20 digits) or may be huge (an
// exponent: a digit followed by "e"), or a long string literal. Far cheaper
// than Repair itself, which most texts then need not go through byte by
// byte.
// Whether the 8-byte `word` holds the byte `b`.
bool HasByte(std::uint64_t word, unsigned char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t x = word ^ (kOnes * b);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

bool MayNeedRepair(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t seen = 0;
  // Where the last 8 bytes began that hold a quote no backslash can escape
  // (none among them, none just before): inside a string literal every quote
  // is escaped, so a long one lies between two such places further apart.
  std::size_t quote = 0;
  char before = 0;
  std::size_t i = 0;
  for (; i + sizeof seen <= text.size(); i += sizeof seen) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
    if (HasByte(word, '"') && !HasByte(word, '\\') && before != '\\') {
      if (i - quote > kMaxReaderString - 2 * sizeof word) {
        return true;
      }
      quote = i;
    }
    before = text[i + sizeof word - 1];
  }
  if (text.size() - quote > kMaxReaderString - 2 * sizeof seen) {
    return true;
  }
  for (; i < text.size(); ++i) {
    seen |= static_cast<unsigned char>(text[i]);
  }
  if ((seen & kHighBits) != 0) {
    return true;
  }
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;
       at = text.find('\\', at + 1)) {
    if (at + 2 < text.size() && text[at + 1] == 'u' &&
        (text[at + 2] == 'd' || text[at + 2] == 'D')) {
      return true;
    }
  }
  std::size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits >= 20) {
        return true;
      }
      continue;
    }
    if ((c == 'e' || c == 'E') && digits > 0) {
      return true;
    }
    digits = 0;
  }
  return false;
}

// Numbers longer than this are handed to the reader as a placeholder: it
// would copy each one twice and convert it to a double.
constexpr std::size_t kMaxReaderNumber = 64;

// The length of the JSON number at the start of `s` and whether its value
// may lie beyond the range of a double (which the reader refuses as an
// overflow, whether or not anyone reads the value); 0 when `s` does not
// start with a valid JSON number.
struct NumberToken {
  std::size_t size = 0;
  bool huge = false;
};
NumberToken ScanNumber(std::string_view s) {
  auto digits = [&s](std::size_t& p) {
    std::size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      ++p;
    }
    return p - start;
  };
  std::size_t p = 0;
  if (p < s.size() && s[p] == '-') {
    ++p;
  }
  std::size_t int_start = p;
  std::size_t int_len = digits(p);
  if (int_len == 0 || (int_len > 1 && s[int_start] == '0')) {
    return {};
  }
  // The decimal order of the first significant digit, and whether there is one.
  std::int64_t order = 0;
  bool nonzero = s[int_start] != '0';
  if (nonzero) {
    order = static_cast<std::int64_t>(int_len) - 1;
  }
  if (p < s.size() && s[p] == '.') {
    ++p;
    std::size_t frac_start = p;
    if (digits(p) == 0) {
      return {};
    }
    if (!nonzero) {
      std::size_t first = s.find_first_not_of('0', frac_start);
      if (first < p) {
        nonzero = true;
        order = -static_cast<std::int64_t>(first - frac_start) - 1;
      }
    }
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    bool negative = p < s.size() && s[p] == '-';
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) {
      ++p;
    }
    std::size_t exp_start = p;
    if (digits(p) == 0) {
      return {};
    }
    std::int64_t exp = 0;
    for (std::size_t i = exp_start; i < p && exp < 1'000'000'000; ++i) {
      exp = exp * 10 + (s[i] - '0');
    }
    order += negative ? -exp : exp;
  }
  // A double reaches a little beyond 1e308.
  return {p, nonzero && order >= 308};
}

// The end of the string literal whose content starts at `from` (the place of
// its closing quote) when it is long (more than kMaxReaderString bytes) and
// the reader would take it as it is: no raw control character, only the
// escapes of JSON. npos for any other.
std::size_t LongLiteralEnd(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      return i - from > kMaxReaderString ? i : std::string_view::npos;
    }
    if (c < 0x20) {
      return std::string_view::npos;
    }
    if (c != '\\') {
      continue;
    }
    char e = i + 1 < text.size() ? text[i + 1] : '\0';
    if (e == 'u') {
      if (UnicodeEscape(text.substr(i)) < 0) {
        return std::string_view::npos;
      }
      i += 5;
    } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos && e != '\0') {
      i += 1;
    } else {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Writes the text of a literal's content as the reader would give it to
// `dest`, or only counts its bytes when `dest` is null; stops once `limit`
// bytes are written. `dest` may lie inside the literal itself, at or before
// it, when no part of it grows (see `grows`): each part is read whole before
// its text is written, and never written past where it was read.
struct LiteralSink {
  char* dest = nullptr;
  std::size_t limit = std::string::npos;
  std::size_t size = 0;
  bool grows = false;  // a byte that is not UTF-8 became the three of U+FFFD
  void Bytes(std::string_view b) {
    if (dest != nullptr) {
      std::memmove(dest + size, b.data(), b.size());
    }
    size += b.size();
  }
  void Rune(char32_t c) {
    std::string utf8;
    AppendRune(utf8, c);
    Bytes(utf8);
  }
  bool Full() const { return size >= limit; }
};

// Reads the content of a string literal that LongLiteralEnd accepted into
// `sink`: escapes decoded, each byte that is not UTF-8 and each escaped
// surrogate without its partner as U+FFFD, as Repair and the reader do.
void ReadLiteral(std::string_view raw, LiteralSink& sink) {
  std::size_t i = 0;
  while (i < raw.size() && !sink.Full()) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      char e = raw[i + 1];
      if (e != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        sink.Bytes(kTo.substr(kFrom.find(e), 1));
        i += 2;
        continue;
      }
      int unit = UnicodeEscape(raw.substr(i));
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = UnicodeEscape(raw.substr(i + 6));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          sink.Rune(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(low) - 0xDC00));
          i += 12;
          continue;
        }
        unit = 0xFFFD;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        unit = 0xFFFD;
      }
      sink.Rune(static_cast<char32_t>(unit));
      i += 6;
    } else if (c < 0x80) {
      std::size_t end = i + 1;
      while (end < raw.size() && raw[end] != '\\' && static_cast<unsigned char>(raw[end]) < 0x80) {
        ++end;
      }
      end = i + std::min(end - i, sink.limit - sink.size);
      sink.Bytes(raw.substr(i, end - i));
      i = end;
    } else if (auto r = DecodeRune(raw.substr(i))) {
      sink.Bytes(raw.substr(i, r->size));
      i += r->size;
    } else {
      sink.Rune(0xFFFD);
      sink.grows = true;
      ++i;
    }
  }
}

// The text of a string literal's content that LongLiteralEnd accepted, in a
// string of exactly its size; only its first `limit` bytes or a few more
// when a limit is given.
std::string DecodeLiteral(std::string_view raw, std::size_t limit = std::string::npos) {
  LiteralSink count{.limit = limit};
  ReadLiteral(raw, count);
  std::string out(count.size, '\0');
  LiteralSink fill{.dest = out.data(), .limit = limit};
  ReadLiteral(raw, fill);
  return out;
}

// Decodes the literal `raw`, which lies inside `buffer`, into the start of
// `buffer` itself and cuts the buffer to its text: false, with `buffer` as
// it was, when its text would not fit (see LiteralSink) or would leave more
// than half of the buffer unused.
bool DecodeLiteralInPlace(std::string_view raw, std::string& buffer) {
  LiteralSink count;
  ReadLiteral(raw, count);
  if (count.grows || count.size < buffer.size() / 2) {
    return false;
  }
  LiteralSink fill{.dest = buffer.data()};
  ReadLiteral(raw, fill);
  buffer.resize(count.size);
  return true;
}

// What Repair changed: the text to read instead, the numbers that it holds as
// a placeholder, by their place among the numbers of the text, and the long
// string literals it holds as "", by their place among the string literals
// (keys included). `cuts` has, for each placeholder, its place in the text
// read instead and how many bytes shorter than what it stands for it is.
struct Repaired {
  std::optional<std::string> text;  // nullopt: read the text as it is
  std::vector<std::pair<std::size_t, std::string_view>> numbers;
  std::vector<std::pair<std::size_t, std::string_view>> strings;
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
};

// Text may come with bytes that are not UTF-8, or with escaped surrogates
// that have no partner; the reader refuses both. Inside string literals each
// such byte and each lone surrogate escape becomes U+FFFD. Outside them, a
// number that is very long or beyond the range of a double becomes the
// placeholder 0, and the number itself is handed to its target as written:
// only a field that reads a number judges its range. A long string literal
// that the reader would take becomes the placeholder "", and its text is
// decoded here (DecodeLiteral) when its turn comes. Everything else, in and
// out of strings, stays as it is for the reader to judge.
class Repairer {
 public:
  explicit Repairer(std::string_view text) : text_(text) {}

  Repaired Run() && {
    for (std::size_t i = 0; i < text_.size();) {
      i = in_string_ ? InString(i) : OutsideStrings(i);
    }
    if (changed_) {
      out_.append(text_.substr(copied_));
      result_.text = std::move(out_);
    }
    return std::move(result_);
  }

 private:
  // Reads on from `i` outside string literals; returns where to go on.
  std::size_t OutsideStrings(std::size_t i) {
    char c = text_[i];
    if (c == '-' || (c >= '0' && c <= '9')) {
      NumberToken number = ScanNumber(text_.substr(i));
      if (number.size == 0) {
        return i + 1;  // not a number: the reader's to refuse
      }
      if (number.size > kMaxReaderNumber || number.huge) {
        result_.numbers.emplace_back(numbers_, text_.substr(i, number.size));
        Cut(i, number.size, "0");
      }
      ++numbers_;
      return i + number.size;
    }
    if (c == '"') {
      std::size_t index = strings_++;
      if (std::size_t end = LongLiteralEnd(text_, i + 1); end != std::string_view::npos) {
        result_.strings.emplace_back(index, text_.substr(i + 1, end - i - 1));
        Cut(i, end + 1 - i, "\"\"");
        return end + 1;
      }
      in_string_ = true;
    }
    return i + 1;
  }

  // Reads on from `i` inside a string literal; returns where to go on.
  std::size_t InString(std::size_t i) {
    char c = text_[i];
    if (c == '"') {
      in_string_ = false;
      return i + 1;
    }
    if (c == '\\') {
      int unit = UnicodeEscape(text_.substr(i));
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = UnicodeEscape(text_.substr(i + 6));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          return i + 12;
        }
        Replace(i, 6, "\\ufffd");
        return i + 6;
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        Replace(i, 6, "\\ufffd");
        return i + 6;
      }
      return i + (i + 1 < text_.size() ? 2 : 1);  // a malformed escape is the reader's to refuse
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      return i + 1;
    }
    if (auto r = DecodeRune(text_.substr(i))) {
      return i + r->size;
    }
    Replace(i, 1, "\xEF\xBF\xBD");
    return i + 1;
  }

  void Replace(std::size_t at, std::size_t len, std::string_view with) {
    if (!changed_) {
      out_.reserve(text_.size());  // only the pages written are ever touched
    }
    out_.append(text_.substr(copied_, at - copied_));
    out_.append(with);
    copied_ = at + len;
    changed_ = true;
  }

  // A placeholder for the `len` bytes at `at`.
  void Cut(std::size_t at, std::size_t len, std::string_view with) {
    Replace(at, len, "");
    result_.cuts.emplace_back(out_.size(), len - with.size());
    out_.append(with);
  }

  std::string_view text_;
  Repaired result_;
  std::string out_;
  std::size_t copied_ = 0;  // bytes of `text_` before this are in `out_`
  bool changed_ = false;
  bool in_string_ = false;
  std::size_t numbers_ = 0;
  std::size_t strings_ = 0;
};

Repaired Repair(std::string_view text) {
  if (!MayNeedRepair(text)) {
    return {};
  }
  return Repairer(text).Run();
}

// Takes the reader's events and hands each value to its target. After the
// first decoding error no target sees anything more, but the events are
// still followed to the end so that a later syntax error is found.
class EventReader {
 public:
  // `repaired`: what the text `text` (the one read) holds as placeholders
  // (see Repair): numbers are handed on as written, string literals decoded.
  // `spare`: the storage of the text that came in, when the caller gave it
  // up and the reader reads a repaired copy, for a long string to keep.
  EventReader(Target& root, const Repaired& repaired, std::string_view text, std::string* spare)
      : root_(root), repaired_(repaired), text_(text), spare_(spare) {}

  bool null() {
    return Scalar([](Target& t) { return t.OnNull(); });
  }
  bool boolean(bool b) {
    return Scalar([b](Target& t) { return t.OnBool(b); });
  }
  // Integers are handed on in the form the tree keeps them in.
  bool number_integer(json::number_integer_t i) { return Integer(i); }
  bool number_unsigned(json::number_unsigned_t u) { return Integer(u); }
  // The reader hands over the token as written, which keeps "1.50" and
  // integers too large for 64 bits exactly as they came.
  bool number_float(json::number_float_t, const json::string_t& literal) { return Number(literal); }
  bool string(json::string_t& s) {
    if (auto raw = NextString()) {
      return Scalar([this, raw](Target& t) { return t.OnOwnedString(LongString(*raw, t)); });
    }
    return Scalar([&s](Target& t) { return t.OnString(s); });
  }
  bool binary(json::binary_t&) { return false; }  // never produced from text

  bool start_object(std::size_t) {
    if (!Deeper()) {
      return false;
    }
    Frame f;
    f.is_object = true;
    if (Target* t = NextTarget()) {
      if (auto m = t->OnObject()) {
        f.members = *m;
      } else {
        error_ = m.error();
      }
    }
    stack_.push_back(f);
    return true;
  }
  bool key(json::string_t& k) {
    Frame& f = stack_.back();
    std::optional<std::string> decoded;
    if (auto raw = NextString()) {
      decoded = DecodeLiteral(*raw);
    }
    std::string_view name = decoded ? std::string_view(*decoded) : std::string_view(k);
    f.pending = f.members != nullptr && !error_ ? f.members->Member(name) : nullptr;
    return true;
  }
  bool end_object() {
    Members* m = stack_.back().members;
    stack_.pop_back();
    if (m != nullptr && !error_) {
      Check(m->End());
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (!Deeper()) {
      return false;
    }
    Frame f;
    if (Target* t = NextTarget()) {
      if (auto e = t->OnArray()) {
        f.elements = *e;
      } else {
        error_ = e.error();
      }
    }
    stack_.push_back(f);
    return true;
  }
  bool end_array() {
    Elements* e = stack_.back().elements;
    stack_.pop_back();
    if (e != nullptr && !error_) {
      Check(e->End());
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    syntax_error_ = WithRawColumn(ReaderMessage(ex.what()), position);
    return false;
  }

  const std::string& syntax_error() const { return syntax_error_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  // One open object or array. Without members or elements nobody wants its
  // content, which is then only read over.
  struct Frame {
    bool is_object = false;
    Members* members = nullptr;
    Elements* elements = nullptr;
    Target* pending = nullptr;  // the target of the member whose key came last
  };

  bool Deeper() {
    if (stack_.size() >= kMaxDepth) {
      syntax_error_ = Format("nesting deeper than %d levels", {kMaxDepth});
      return false;
    }
    return true;
  }

  // The target of the value that starts now, or nullptr.
  Target* NextTarget() {
    if (error_) {
      return nullptr;
    }
    if (stack_.empty()) {
      return &root_;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      return std::exchange(f.pending, nullptr);
    }
    return f.elements != nullptr ? f.elements->Next() : nullptr;
  }

  template <class Deliver>
  bool Scalar(Deliver deliver) {
    if (Target* t = NextTarget()) {
      Check(deliver(*t));
    }
    return true;
  }

  template <class I>
  bool Integer(I i) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    return Number(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  // Hands on the next number of the text: `literal`, or the number that a
  // placeholder stands for.
  bool Number(std::string_view literal) {
    const auto& placeholders = repaired_.numbers;
    if (next_number_ < placeholders.size() && placeholders[next_number_].first == numbers_) {
      literal = placeholders[next_number_++].second;
    }
    ++numbers_;
    return Scalar([literal](Target& t) { return t.OnNumber(literal); });
  }

  // The content, as written, of the long string literal that the next string
  // of the text (a key or a value) is the placeholder of, if it is one.
  std::optional<std::string_view> NextString() {
    const auto& placeholders = repaired_.strings;
    std::optional<std::string_view> raw;
    if (next_string_ < placeholders.size() && placeholders[next_string_].first == strings_) {
      raw = placeholders[next_string_++].second;
    }
    ++strings_;
    return raw;
  }

  // The text of the long string literal `raw` for `target`: only as much as
  // it looks at; in the storage of the text that came in (`spare_`) when
  // that is free, no other placeholder reading from it later.
  std::string LongString(std::string_view raw, const Target& target) {
    std::size_t wanted = target.StringBytesWanted();
    if (wanted != std::string::npos) {
      return DecodeLiteral(raw, wanted);
    }
    bool last =
        next_string_ == repaired_.strings.size() && next_number_ == repaired_.numbers.size();
    if (spare_ != nullptr && last && DecodeLiteralInPlace(raw, *spare_)) {
      return std::move(*std::exchange(spare_, nullptr));
    }
    return DecodeLiteral(raw);
  }

  // The reader's message with the column it names counted in the text as it
  // came: the placeholders before `position` on its line stand for longer
  // text.
  std::string WithRawColumn(std::string msg, std::size_t position) const {
    std::size_t line_start = text_.rfind('\n', position == 0 ? 0 : position - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t extra = 0;
    for (const auto& [at, removed] : repaired_.cuts) {
      if (at >= line_start && at < position) {
        extra += removed;
      }
    }
    constexpr std::string_view kColumn = ", column ";
    std::size_t from = msg.find(kColumn);
    if (extra == 0 || from == std::string::npos) {
      return msg;
    }
    from += kColumn.size();
    std::size_t to = msg.find_first_not_of("0123456789", from);
    std::size_t column = 0;
    std::from_chars(msg.data() + from, msg.data() + to, column);
    return msg.replace(from, to - from, std::to_string(column + extra));
  }

  void Check(ErrorOr<void> r) {
    if (!r) {
      error_ = std::move(r.error());
    }
  }

  Target& root_;
  std::vector<Frame> stack_;
  const Repaired& repaired_;
  std::string_view text_;
  std::string* spare_;
  std::size_t next_number_ = 0;
  std::size_t numbers_ = 0;  // the numbers read so far
  std::size_t next_string_ = 0;
  std::size_t strings_ = 0;  // the string literals read so far, keys included
  std::string syntax_error_;
  std::optional<Error> error_;
};

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

ErrorOr<void> Target::OnBool(bool) {
  return Fail(Mismatch(Value::Kind::kBool));
}

ErrorOr<void> Target::OnNumber(std::string_view) {
  return Fail(Mismatch(Value::Kind::kNumber));
}

ErrorOr<void> Target::OnString(std::string_view) {
  return Fail(Mismatch(Value::Kind::kString));
}

ErrorOr<Members*> Target::OnObject() {
  return Fail(Mismatch(Value::Kind::kObject));
}

ErrorOr<Elements*> Target::OnArray() {
  return Fail(Mismatch(Value::Kind::kArray));
}

namespace {

// DecodeText, with the storage of `text` in `spare` when the caller gives it
// up.
ErrorOr<void> Decode(std::string_view text, Target& root, std::string* spare) {
  // The reader would skip a leading byte-order mark, but it is neither white
  // space nor part of a value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail("parse error at line 1, column 1: byte-order mark before the value");
  }
  Repaired repaired = Repair(text);
  if (repaired.text) {
    text = *repaired.text;
  } else {
    spare = nullptr;  // the reader reads it
  }
  EventReader reader(root, repaired, text, spare);
  bool ok = false;
  try {
    // Strict mode: the value must be followed by nothing but white space.
    // The pointers carry the text's bounds; nothing reads up to a NUL.
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
    ok = json::sax_parse(text.data(), text.data() + text.size(), &reader,
                         json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return Fail(ReaderMessage(e.what()));
  }
  if (!ok) {
    return Fail(reader.syntax_error().empty() ? std::string("invalid JSON")
                                              : reader.syntax_error());
  }
  if (reader.error()) {
    return Fail(*reader.error());
  }
  return {};
}

}  // namespace

ErrorOr<void> DecodeText(std::string_view text, Target& root) {
  return Decode(text, root, nullptr);
}

ErrorOr<void> DecodeText(std::string&& text, Target& root) {
  std::string taken = std::move(text);
  return Decode(taken, root, &taken);
}

ErrorOr<void> DecodeValue(const Value& v, Target& target) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return target.OnNull();
    case Value::Kind::kBool:
      return target.OnBool(v.as_bool());
    case Value::Kind::kNumber:
      return target.OnNumber(v.text());
    case Value::Kind::kString:
      return target.OnString(v.text());
    case Value::Kind::kArray: {
      TW_ASSIGN_OR_RETURN(Elements * elements, target.OnArray());
      for (const Value& item : v.items()) {
        if (Target* t = elements->Next()) {
          TW_RETURN_IF_ERROR(DecodeValue(item, *t));
        }
      }
      return elements->End();
    }
    case Value::Kind::kObject: {
      TW_ASSIGN_OR_RETURN(Members * members, target.OnObject());
      for (const auto& [key, value] : v.members()) {
        if (Target* t = members->Member(key)) {
          TW_RETURN_IF_ERROR(DecodeValue(value, *t));
        }
      }
      return members->End();
    }
  }
  return {};
}

ErrorOr<void> ValueTarget::OnNull() {
  Add(Value());
  return {};
}

ErrorOr<void> ValueTarget::OnBool(bool b) {
  Add(Value::Bool(b));
  return {};
}

ErrorOr<void> ValueTarget::OnNumber(std::string_view literal) {
  Add(Value::Number(std::string(literal)));
  return {};
}

ErrorOr<void> ValueTarget::OnString(std::string_view s) {
  Add(Value::String(std::string(s)));
  return {};
}

ErrorOr<void> ValueTarget::OnOwnedString(std::string&& s) {
  Add(Value::String(std::move(s)));
  return {};
}

ErrorOr<Members*> ValueTarget::OnObject() {
  stack_.push_back(Frame{true, {}, {}, {}});
  return static_cast<Members*>(this);
}

ErrorOr<Elements*> ValueTarget::OnArray() {
  stack_.push_back(Frame{false, {}, {}, {}});
  return static_cast<Elements*>(this);
}

Target* ValueTarget::Member(std::string_view key) {
  stack_.back().key = key;
  return this;
}

ErrorOr<void> ValueTarget::End() {
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  Add(f.is_object ? Value::Object(std::move(f.members)) : Value::Array(std::move(f.items)));
  return {};
}

Error ValueTarget::Mismatch(Value::Kind) const {
  return Error("a value target takes every kind");  // never reached: it overrides every On*
}

void ValueTarget::Add(Value v) {
  if (stack_.empty()) {
    value_ = std::move(v);
  } else if (Frame& f = stack_.back(); f.is_object) {
    f.members.emplace_back(std::move(f.key), std::move(v));
  } else {
    f.items.push_back(std::move(v));
  }
}

Error FieldTarget::TypeError(Value::Kind kind, std::string_view type) const {
  return Errorf("json: cannot decode %s into field %q of type %s", {KindName(kind), key_, type});
}

ErrorOr<void> TextField::OnString(std::string_view s) {
  out_->assign(s);
  return {};
}

ErrorOr<void> TextField::OnOwnedString(std::string&& s) {
  *out_ = std::move(s);
  return {};
}

ErrorOr<void> IntField::OnNumber(std::string_view literal) {
  std::int64_t n = 0;
  // from_chars reads the optional minus and the digits; a fraction, an
  // exponent or a value beyond the 64-bit range leaves it short of the end.
  const char* end = literal.data() + literal.size();
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): bounded by `end`.
  auto [stop, ec] = std::from_chars(literal.data(), end, n);
  if (ec != std::errc() || stop != end) {
    return Fail(Errorf("json: cannot decode number %s into field %q of type integer",
                       {ShortenText(literal), key()}));
  }
  *out_ = n;
  return {};
}

ErrorOr<void> FlagField::OnBool(bool b) {
  *out_ = b;
  return {};
}

Target* FieldSet::Member(std::string_view key) {
  FieldTarget* const* f =
      MatchKey(fields_, key, [](const FieldTarget* field) { return field->key(); });
  return f != nullptr ? *f : nullptr;
}

Error ObjectMismatch(Value::Kind kind) {
  return Errorf("json: cannot decode %s into an object", {KindName(kind)});
}

}  // namespace tarnwick::json
