#include "base/json.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick::json {
namespace {

using nlohmann::json;

// Deeper documents are refused: the tree is freed and re-written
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

// Builds our Value tree from the reader's events. Unlike the reader's own
// tree it keeps object members in document order, duplicates included, and
// keeps the literal text of numbers.
class TreeBuilder {
 public:
  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value::Bool(b)); }
  bool number_integer(json::number_integer_t i) { return Add(Value::Number(std::to_string(i))); }
  bool number_unsigned(json::number_unsigned_t u) { return Add(Value::Number(std::to_string(u))); }
  // The reader hands over the token as written, which keeps "1.50" and
  // integers too large for 64 bits exactly as they came.
  bool number_float(json::number_float_t, const json::string_t& literal) {
    return Add(Value::Number(literal));
  }
  bool string(json::string_t& s) { return Add(Value::String(std::move(s))); }
  bool binary(json::binary_t&) { return false; }  // never produced from text

  bool start_object(std::size_t) { return Push(true); }
  bool key(json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return Add(Value::Object(std::move(f.members)));
  }
  bool start_array(std::size_t) { return Push(false); }
  bool end_array() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return Add(Value::Array(std::move(f.items)));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ReaderMessage(ex.what());
    return false;
  }

  // The reader's messages begin with an internal tag such as
  // "[json.exception.parse_error.101] "; the rest is what a user can act on,
  // except the "; last read: '...'" part: it echoes the bytes of the broken
  // token, which may be a token or a secret from a damaged file.
  static std::string ReaderMessage(std::string_view what) {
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
    return msg;
  }

  Value TakeRoot() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool is_object;
    std::string key;
    std::vector<Value> items;
    std::vector<Value::Member> members;
  };

  bool Push(bool is_object) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Format("nesting deeper than %d levels", {kMaxDepth});
      return false;
    }
    stack_.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }

  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (Frame& f = stack_.back(); f.is_object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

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

const Field* MatchField(std::string_view key, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) {
      return &f;
    }
  }
  for (const Field& f : fields) {
    if (EqualFoldASCII(f.key, key)) {
      return &f;
    }
  }
  return nullptr;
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

// Text may come with bytes that are not UTF-8, or with escaped surrogates
// that have no partner; the reader refuses both. Inside string literals each
// such byte and each lone surrogate escape becomes U+FFFD; everything else,
// in and out of strings, stays as it is for the reader to judge. Returns
// nullopt when nothing needs to change.
std::optional<std::string> RepairStrings(std::string_view text) {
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
  if (!changed) {
    return std::nullopt;
  }
  out.append(text.substr(copied));
  return out;
}

Error TypeError(const Value& v, std::string_view key, std::string_view type) {
  return Errorf("json: cannot decode %s into field %q of type %s", {KindName(v.kind()), key, type});
}

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (!r) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r->value;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out.append(s.substr(0, r->size));
        }
    }
    s.remove_prefix(r->size);
  }
  out += '"';
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  return "unknown";
}

Result<Value> Parse(std::string_view text) {
  // The reader would skip a leading byte-order mark, but it is neither white
  // space nor part of a value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail("parse error at line 1, column 1: byte-order mark before the value");
  }
  std::optional<std::string> repaired = RepairStrings(text);
  if (repaired) {
    text = *repaired;
  }
  TreeBuilder builder;
  bool ok = false;
  try {
    // Strict mode: the value must be followed by nothing but white space.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return Fail(TreeBuilder::ReaderMessage(e.what()));
  }
  if (!ok) {
    return Fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.TakeRoot();
}

Result<void> ReadString(const Value& v, std::string_view key, std::string& out) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kString) {
    return Fail(TypeError(v, key, "string"));
  }
  out = v.text();
  return {};
}

Result<void> ReadInt(const Value& v, std::string_view key, std::int64_t& out) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kNumber) {
    return Fail(TypeError(v, key, "integer"));
  }
  const std::string& lit = v.text();
  std::int64_t n = 0;
  // from_chars reads the optional minus and the digits; a fraction, an
  // exponent or a value beyond the 64-bit range leaves it short of the end.
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
  if (ec != std::errc() || end != lit.data() + lit.size()) {
    return Fail(Errorf("json: cannot decode number %s into field %q of type integer", {lit, key}));
  }
  out = n;
  return {};
}

Result<void> ReadBool(const Value& v, std::string_view key, bool& out) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kBool) {
    return Fail(TypeError(v, key, "bool"));
  }
  out = v.as_bool();
  return {};
}

Result<void> ReadArray(const Value& v, std::string_view key,
                       const std::function<Result<void>(const Value&)>& each) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kArray) {
    return Fail(TypeError(v, key, "array"));
  }
  for (const Value& item : v.items()) {
    TW_RETURN_IF_ERROR(each(item));
  }
  return {};
}

Result<void> ReadObject(const Value& v, std::initializer_list<Field> fields) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kObject) {
    return Fail(Errorf("json: cannot decode %s into an object", {KindName(v.kind())}));
  }
  for (const auto& [key, value] : v.members()) {
    if (value.is_null()) {
      continue;  // null leaves the field as it is
    }
    if (const Field* f = MatchField(key, fields)) {
      TW_RETURN_IF_ERROR(f->read(value));
    }
  }
  return {};
}

std::string QuoteString(std::string_view s) {
  std::string out;
  AppendEscaped(out, s);
  return out;
}

void Encoder::BeforeValue() {
  if (after_key_) {
    after_key_ = false;  // Key() already placed the separator
    return;
  }
  if (counts_.empty()) {
    return;
  }
  if (counts_.back()++ > 0) {
    out_ += ',';
  }
  if (style_ == Style::kIndented) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
}

void Encoder::Open(char c) {
  BeforeValue();
  out_ += c;
  counts_.push_back(0);
}

void Encoder::Close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  if (style_ == Style::kIndented && n > 0) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += c;
}

Encoder& Encoder::BeginObject() {
  Open('{');
  return *this;
}

Encoder& Encoder::EndObject() {
  Close('}');
  return *this;
}

Encoder& Encoder::BeginArray() {
  Open('[');
  return *this;
}

Encoder& Encoder::EndArray() {
  Close(']');
  return *this;
}

Encoder& Encoder::Key(std::string_view key) {
  BeforeValue();
  AppendEscaped(out_, key);
  out_ += style_ == Style::kIndented ? ": " : ":";
  after_key_ = true;
  return *this;
}

Encoder& Encoder::String(std::string_view s) {
  BeforeValue();
  AppendEscaped(out_, s);
  return *this;
}

Encoder& Encoder::Int(std::int64_t i) {
  BeforeValue();
  out_ += std::to_string(i);
  return *this;
}

Encoder& Encoder::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Encoder& Encoder::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Encoder& Encoder::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return Null();
    case Value::Kind::kBool:
      return Bool(v.as_bool());
    case Value::Kind::kNumber:
      BeforeValue();
      out_ += v.text();
      return *this;
    case Value::Kind::kString:
      return String(v.text());
    case Value::Kind::kArray:
      BeginArray();
      for (const Value& item : v.items()) {
        Write(item);
      }
      return EndArray();
    case Value::Kind::kObject:
      BeginObject();
      for (const auto& [key, value] : v.members()) {
        Key(key);
        Write(value);
      }
      return EndObject();
  }
  return *this;
}

}  // namespace tarnwick::json
