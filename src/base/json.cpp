/*
 * Converts between JSON text and Value trees. Parse and the scalar readers run the targets of
 * json_decode.h, while ReadArray and ReadObject walk a tree themselves and return the first error.
 * Encoder appends to a single string, and BeforeValue places commas and indentation from counts_
 * and after_key_. Begin and End calls must therefore pair up, and Key must come directly before
 * its member's value.
 */
#include "base/json.h"

#include "base/format.h"
#include "base/json_decode.h"
#include "base/text.h"

namespace tarnwick::json {
namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (!r) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r->value;
    if (auto e = ShortEscape(c); !e.empty()) {
      out += e;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
      // Markup characters and the line separators are escaped so that the
      // text can sit in a page or a script unchanged.
      AppendU4Escape(out, c);
    } else {
      out.append(s.substr(0, r->size));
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

// The literal is stored unchecked and Encoder::Write emits it verbatim, so it must already be a
// valid JSON number.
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

ErrorOr<Value> Parse(std::string_view text) {
  ValueTarget tree;
  TW_RETURN_IF_ERROR(DecodeText(text, tree));
  std::optional<Value>& value = tree.value();
  if (!value) {
    // A text that reads without an error always holds a value.
    return Fail(Error("json: no value"));
  }
  // Moves the tree out of the local target, which avoids a deep copy.
  return std::move(*value);
}

// The single-field readers are the field targets of json_decode.h, handed a
// value of the tree.
ErrorOr<void> ReadString(const Value& v, std::string_view key, std::string& out) {
  TextField field(key, &out);
  return DecodeValue(v, field);
}

ErrorOr<void> ReadInt(const Value& v, std::string_view key, std::int64_t& out) {
  IntField field(key, &out);
  return DecodeValue(v, field);
}

ErrorOr<void> ReadBool(const Value& v, std::string_view key, bool& out) {
  FlagField field(key, &out);
  return DecodeValue(v, field);
}

ErrorOr<void> ReadArray(const Value& v, std::string_view key,
                        const std::function<ErrorOr<void>(const Value&)>& each) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kArray) {
    return Fail(Errorf("json: cannot decode %s into field %q of type %s",
                       {KindName(v.kind()), key, "array"}));
  }
  // Nothing is rolled back: if the third element fails, the effects of the first two calls remain.
  for (const Value& item : v.items()) {
    TW_RETURN_IF_ERROR(each(item));
  }
  return {};
}

ErrorOr<void> ReadObject(const Value& v, std::initializer_list<Field> fields) {
  if (v.is_null()) {
    return {};
  }
  if (v.kind() != Value::Kind::kObject) {
    return Fail(ObjectMismatch(v.kind()));
  }
  // Each match reads into the same field again, so {"a":1,"a":2} ends with 2, but {"a":1,"a":null}
  // keeps 1. Fields filled before an error stay filled.
  for (const auto& [key, value] : v.members()) {
    if (value.is_null()) {
      continue;  // null leaves the field as it is
    }
    if (const Field* f = MatchKey(fields, key, [](const Field& field) { return field.key; })) {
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

// Runs ahead of each value and key. For {"a":1,"b":2}, Key("a") finds a count of 0 and writes no
// comma, Int(1) returns early on after_key_, and Key("b") finds 1 and writes the comma.
void Encoder::BeforeValue() {
  if (after_key_) {
    after_key_ = false;  // Key() already placed the separator
    return;
  }
  // No container is open, so this is the outermost value and needs no separator.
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
  // Must precede the push: the new container counts as an element of its parent, not of itself.
  BeforeValue();
  out_ += c;
  counts_.push_back(0);
}

void Encoder::Close(char c) {
  // Needs an open container, since back() on an empty vector is undefined.
  int n = counts_.back();
  counts_.pop_back();
  // The entry is already popped, so the bracket lines up with the line that opened it: closing the
  // second level indents by two blanks. An empty container skips the line break and stays {} or
  // [].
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
  // Set after the key's own BeforeValue, so that the member's value is not counted as a second
  // member.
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

// Recurses once per nesting level, so the depth of the tree sets the stack use.
Encoder& Encoder::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return Null();
    case Value::Kind::kBool:
      return Bool(v.as_bool());
    case Value::Kind::kNumber:
      // Numbers bypass Int to keep their literal, so 1.50 is written as 1.50; the separator must
      // then be placed here.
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
