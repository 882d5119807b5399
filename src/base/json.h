#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarnwick::json {

// A parsed JSON value. Object members keep their document order, duplicates
// included, so that "the last matching key wins" can be decided by the reader.
// Numbers keep their literal text, so integers can be checked strictly.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;  // null
  static Value Bool(bool b);
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool as_bool() const { return bool_; }
  // The number's literal text, or the string's text.
  const std::string& text() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// The name of a kind as error messages use it: "null", "bool", "number",
// "string", "array", "object".
std::string_view KindName(Value::Kind kind);

// Parses `text`, which must hold exactly one JSON value with optional white
// space around it. Errors carry the reader's own message. Inside strings, a
// byte that is not valid UTF-8 and an escaped surrogate without its partner
// ("\ud800") are each read as U+FFFD.
ErrorOr<Value> Parse(std::string_view text);

// Strict readers for one field. A null `v` leaves `out` unchanged; a value of
// another kind is an error naming `key`. ReadInt refuses a fraction, an
// exponent and numbers outside the 64-bit signed range.
ErrorOr<void> ReadString(const Value& v, std::string_view key, std::string& out);
ErrorOr<void> ReadInt(const Value& v, std::string_view key, std::int64_t& out);
ErrorOr<void> ReadBool(const Value& v, std::string_view key, bool& out);

// Reads a list field: a null `v` leaves the list as it is; a value that is not
// an array is an error naming `key`; otherwise calls `each` for every element
// in order and stops at its first error.
ErrorOr<void> ReadArray(const Value& v, std::string_view key,
                        const std::function<ErrorOr<void>(const Value&)>& each);

// One field of a record: its JSON key and how to read its value.
struct Field {
  std::string_view key;
  std::function<ErrorOr<void>(const Value&)> read;
};

// Fills a record from `v`. A null `v` leaves the record as it is; a value that
// is not an object is an error. Members are visited in document order; each
// member goes to the field whose key equals it exactly or, failing that,
// without regard to ASCII letter case, so the last matching member wins.
// Members that match no field are ignored, and members whose value is null
// are skipped, so `read` never sees a null.
ErrorOr<void> ReadObject(const Value& v, std::initializer_list<Field> fields);

// Writes JSON with the output rules of the program: compact, or indented by
// two blanks per level with {} and [] for empty containers; strings escaped
// with \u003c \u003e \u0026 \u2028 \u2029, \b \f \n \r \t, \u00XX (lower-case
// hex) for other control characters, and \ufffd for each byte that is not
// valid UTF-8. Calls must form one well-formed value; Key precedes each member.
class Encoder {
 public:
  enum class Style { kCompact, kIndented };
  explicit Encoder(Style style = Style::kCompact) : style_(style) {}

  Encoder& BeginObject();
  Encoder& EndObject();
  Encoder& BeginArray();
  Encoder& EndArray();
  Encoder& Key(std::string_view key);
  Encoder& String(std::string_view s);
  Encoder& Int(std::int64_t i);
  Encoder& Bool(bool b);
  Encoder& Null();
  // Writes a parsed value again (numbers as their literal text, object
  // members in their stored order).
  Encoder& Write(const Value& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Open(char c);
  void Close(char c);

  Style style_;
  std::string out_;
  // One entry per open container: how many members or elements it has so far.
  std::vector<int> counts_;
  bool after_key_ = false;
};

// `s` as a JSON string literal, quotes included, with the escapes above.
std::string QuoteString(std::string_view s);

}  // namespace tarnwick::json
