#include "base/json_decode.h"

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

// Whether Repair may have anything to change in `text`: a byte outside
// ASCII, a "\u" escape that may be a surrogate ("\uD..."), or a number that
// is long (it then holds a run of at least 20 digits) or may be huge (an
// exponent: a digit followed by "e"). Far cheaper than Repair itself, which
// most texts then need not go through byte by byte.
bool MayNeedRepair(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + sizeof seen <= text.size(); i += sizeof seen) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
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

// What Repair changed: the text to read instead, and the numbers that it
// holds as a placeholder, by their place among the numbers of the text.
struct Repaired {
  std::optional<std::string> text;  // nullopt: read the text as it is
  std::vector<std::pair<std::size_t, std::string_view>> numbers;
};

// Text may come with bytes that are not UTF-8, or with escaped surrogates
// that have no partner; the reader refuses both. Inside string literals each
// such byte and each lone surrogate escape becomes U+FFFD. Outside them, a
// number that is very long or beyond the range of a double becomes the
// placeholder 0, and the number itself is handed to its target as written:
// only a field that reads a number judges its range. Everything else, in and
// out of strings, stays as it is for the reader to judge.
Repaired Repair(std::string_view text) {
  Repaired result;
  if (!MayNeedRepair(text)) {
    return result;
  }
  std::size_t numbers = 0;
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;  // bytes of `text` before this are in `out`
  auto replace = [&](std::size_t at, std::size_t len, std::string_view with) {
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
    changed = true;
  };
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (!in_string) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        NumberToken number = ScanNumber(text.substr(i));
        if (number.size == 0) {
          ++i;  // not a number: the reader's to refuse
          continue;
        }
        if (number.size > kMaxReaderNumber || number.huge) {
          result.numbers.emplace_back(numbers, text.substr(i, number.size));
          replace(i, number.size, "0");
        }
        ++numbers;
        i += number.size;
        continue;
      }
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      int unit = UnicodeEscape(text.substr(i));
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = UnicodeEscape(text.substr(i + 6));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += i + 1 < text.size() ? 2 : 1;  // a malformed escape is the reader's to refuse
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      ++i;
    } else if (auto r = DecodeRune(text.substr(i))) {
      i += r->size;
    } else {
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  if (changed) {
    out.append(text.substr(copied));
    result.text = std::move(out);
  }
  return result;
}

// Takes the reader's events and hands each value to its target. After the
// first decoding error no target sees anything more, but the events are
// still followed to the end so that a later syntax error is found.
class EventReader {
 public:
  // `placeholders`: the numbers that the text holds as a placeholder (see
  // Repair), handed on as written instead.
  EventReader(Target& root,
              const std::vector<std::pair<std::size_t, std::string_view>>& placeholders)
      : root_(root), placeholders_(placeholders) {}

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
    f.pending = f.members != nullptr && !error_ ? f.members->Member(k) : nullptr;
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

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error_ = ReaderMessage(ex.what());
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
    if (next_placeholder_ < placeholders_.size() &&
        placeholders_[next_placeholder_].first == numbers_) {
      literal = placeholders_[next_placeholder_++].second;
    }
    ++numbers_;
    return Scalar([literal](Target& t) { return t.OnNumber(literal); });
  }

  void Check(ErrorOr<void> r) {
    if (!r) {
      error_ = std::move(r.error());
    }
  }

  Target& root_;
  std::vector<Frame> stack_;
  const std::vector<std::pair<std::size_t, std::string_view>>& placeholders_;
  std::size_t next_placeholder_ = 0;
  std::size_t numbers_ = 0;  // the numbers read so far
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

ErrorOr<void> DecodeText(std::string_view text, Target& root) {
  // The reader would skip a leading byte-order mark, but it is neither white
  // space nor part of a value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail("parse error at line 1, column 1: byte-order mark before the value");
  }
  Repaired repaired = Repair(text);
  if (repaired.text) {
    text = *repaired.text;
  }
  EventReader reader(root, repaired.numbers);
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
