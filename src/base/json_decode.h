#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tarnwick::json {

// Decoding straight from the reader's events: the text is read once and each
// value goes to a Target as soon as it is read, so no tree of the whole
// document is built. The rules are those of the tree readers in json.h (keys
// matched exactly or else without regard to ASCII letter case, the last
// matching member wins, null leaves a field as it is, strict types), with the
// same error texts.

class Members;
class Elements;

// Where one JSON value goes. The reader calls exactly one On* method per
// value; for an object or an array it then hands the members or elements to
// what OnObject or OnArray returned. The defaults refuse the value with
// Mismatch, except OnNull, which leaves everything as it is.
class Target {
 public:
  virtual ~Target() = default;
  virtual ErrorOr<void> OnNull() { return {}; }
  virtual ErrorOr<void> OnBool(bool b);
  // `literal` is the number as the tree keeps it (see Value::Number).
  virtual ErrorOr<void> OnNumber(std::string_view literal);
  virtual ErrorOr<void> OnString(std::string_view s);
  // A string that the target may keep without copying it (a long one, decoded
  // for it alone); the default hands it to OnString.
  virtual ErrorOr<void> OnOwnedString(std::string&& s) { return OnString(s); }
  // How many bytes of a string this target looks at, when it does not keep
  // it whole: a longer string may then reach it cut after at least this many.
  virtual std::size_t StringBytesWanted() const { return std::string::npos; }
  virtual ErrorOr<Members*> OnObject();
  virtual ErrorOr<Elements*> OnArray();

 protected:
  // The error for a value of a kind this target does not take.
  virtual Error Mismatch(Value::Kind kind) const = 0;
};

// The members of one object, in document order.
class Members {
 public:
  virtual ~Members() = default;
  // The target of the member named `key`, or nullptr to skip its value.
  virtual Target* Member(std::string_view key) = 0;
  virtual ErrorOr<void> End() { return {}; }
};

// The elements of one array, in document order.
class Elements {
 public:
  virtual ~Elements() = default;
  // The target of the next element, or nullptr to skip it.
  virtual Target* Next() = 0;
  virtual ErrorOr<void> End() { return {}; }
};

// Reads `text`, which must hold exactly one JSON value with optional white
// space around it (see Parse), into `root`. A syntax error anywhere in the
// text wins over an error of decoding, which otherwise stops decoding at the
// first one in document order; the rest of the text is still checked.
ErrorOr<void> DecodeText(std::string_view text, Target& root);
// The same for a text that the caller gives up: a long string that a target
// keeps may take over its storage.
ErrorOr<void> DecodeText(std::string&& text, Target& root);

// Hands a parsed value to `target` as DecodeText would hand its text.
ErrorOr<void> DecodeValue(const Value& v, Target& target);

// Keeps a value as it came: builds the tree of everything it is handed.
class ValueTarget final : public Target, Members, Elements {
 public:
  ErrorOr<void> OnNull() override;
  ErrorOr<void> OnBool(bool b) override;
  ErrorOr<void> OnNumber(std::string_view literal) override;
  ErrorOr<void> OnString(std::string_view s) override;
  ErrorOr<void> OnOwnedString(std::string&& s) override;
  ErrorOr<Members*> OnObject() override;
  ErrorOr<Elements*> OnArray() override;

  // The value, once it has been read whole.
  std::optional<Value>& value() { return value_; }

 private:
  Target* Member(std::string_view key) override;
  Target* Next() override { return this; }
  ErrorOr<void> End() override;
  Error Mismatch(Value::Kind kind) const override;
  void Add(Value v);

  struct Frame {
    bool is_object;
    std::string key;
    std::vector<Value> items;
    std::vector<Value::Member> members;
  };
  std::vector<Frame> stack_;
  std::optional<Value> value_;
};

// A record field: a target that knows its key. Text, Int and Flag are the
// plain kinds; Bind points one at the record being filled.
class FieldTarget : public Target {
 public:
  explicit FieldTarget(std::string_view key) : key_(key) {}
  std::string_view key() const { return key_; }

 protected:
  // "json: cannot decode <kind> into field <key> of type <type>".
  Error TypeError(Value::Kind kind, std::string_view type) const;

 private:
  std::string_view key_;
};

class TextField final : public FieldTarget {
 public:
  explicit TextField(std::string_view key, std::string* out = nullptr)
      : FieldTarget(key), out_(out) {}
  void Bind(std::string& out) { out_ = &out; }
  ErrorOr<void> OnString(std::string_view s) override;
  ErrorOr<void> OnOwnedString(std::string&& s) override;

 private:
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "string"); }
  std::string* out_;
};

class IntField final : public FieldTarget {
 public:
  explicit IntField(std::string_view key, std::int64_t* out = nullptr)
      : FieldTarget(key), out_(out) {}
  void Bind(std::int64_t& out) { out_ = &out; }
  // Refuses a fraction, an exponent and numbers outside the 64-bit range.
  ErrorOr<void> OnNumber(std::string_view literal) override;

 private:
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "integer"); }
  std::int64_t* out_;
};

class FlagField final : public FieldTarget {
 public:
  explicit FlagField(std::string_view key, bool* out = nullptr) : FieldTarget(key), out_(out) {}
  void Bind(bool& out) { out_ = &out; }
  ErrorOr<void> OnBool(bool b) override;

 private:
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "bool"); }
  bool* out_;
};

// Whether `a` and `b` are equal without regard to ASCII letter case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The element of `fields` whose key (`key_of(element)`) `key` matches: the
// first equal one, else the first equal without regard to ASCII letter case;
// nullptr when none matches.
template <class Range, class KeyOf>
auto MatchKey(const Range& fields, std::string_view key, KeyOf key_of)
    -> decltype(&*fields.begin()) {
  for (const auto& f : fields) {
    if (key_of(f) == key) {
      return &f;
    }
  }
  for (const auto& f : fields) {
    if (EqualFoldASCII(key_of(f), key)) {
      return &f;
    }
  }
  return nullptr;
}

// Routes an object's members to fields by MatchKey; members that match no
// field are skipped. A null member reaches its field's OnNull, which leaves
// the field as it is.
class FieldSet final : public Members {
 public:
  FieldSet(std::initializer_list<FieldTarget*> fields) : fields_(fields) {}
  Target* Member(std::string_view key) override;

 private:
  std::vector<FieldTarget*> fields_;
};

// "json: cannot decode <kind> into an object".
Error ObjectMismatch(Value::Kind kind);

// A record read from an object into `members`: null leaves it as it is,
// another kind is ObjectMismatch.
class RecordTarget final : public Target {
 public:
  explicit RecordTarget(Members& members) : members_(members) {}
  ErrorOr<Members*> OnObject() override { return &members_; }

 private:
  Error Mismatch(Value::Kind kind) const override { return ObjectMismatch(kind); }
  Members& members_;
};

// A field holding a nested record, read like a RecordTarget.
class ObjectField final : public FieldTarget {
 public:
  ObjectField(std::string_view key, Members& members) : FieldTarget(key), members_(members) {}
  ErrorOr<Members*> OnObject() override { return &members_; }

 private:
  Error Mismatch(Value::Kind kind) const override { return ObjectMismatch(kind); }
  Members& members_;
};

// A field holding a list of records. Each array replaces the list; every
// element becomes one record, a null element a zero one, another kind than an
// object is ObjectMismatch. `Item` fills one record: Bind(Record&) points it
// at the record, fields() gives the members that fill it.
//
// With a filter (Keep), a record joins the list only when the filter accepts
// it once it has been read whole; the others are read and checked all the
// same, into one scratch record, and dropped.
template <class Record, class Item>
class ListField final : public FieldTarget, Elements {
 public:
  using Filter = std::function<bool(const Record&)>;

  explicit ListField(std::string_view key, std::vector<Record>* out = nullptr)
      : FieldTarget(key), out_(out) {}
  void Bind(std::vector<Record>& out) { out_ = &out; }
  void Keep(Filter keep) { keep_ = std::move(keep); }

  ErrorOr<Elements*> OnArray() override {
    out_->clear();
    return static_cast<Elements*>(this);
  }

 private:
  // Without a filter each element is added when it starts, so that it is
  // filled in place.
  class Element final : public Target {
   public:
    explicit Element(ListField& list) : list_(list) {}
    ErrorOr<void> OnNull() override {
      if (!list_.keep_ || list_.keep_(Record{})) {
        list_.out_->emplace_back();
      }
      return {};
    }
    ErrorOr<Members*> OnObject() override {
      if (list_.keep_) {
        list_.scratch_ = Record{};
        list_.item_.Bind(list_.scratch_);
        return &list_.filtered_;
      }
      list_.item_.Bind(list_.out_->emplace_back());
      return &list_.item_.fields();
    }

   private:
    Error Mismatch(Value::Kind kind) const override { return ObjectMismatch(kind); }
    ListField& list_;
  };

  // The members of an element read into the scratch record.
  class Filtered final : public Members {
   public:
    explicit Filtered(ListField& list) : list_(list) {}
    Target* Member(std::string_view key) override { return list_.item_.fields().Member(key); }
    ErrorOr<void> End() override {
      TW_RETURN_IF_ERROR(list_.item_.fields().End());
      if (list_.keep_(list_.scratch_)) {
        list_.out_->push_back(std::move(list_.scratch_));
      }
      return {};
    }

   private:
    ListField& list_;
  };

  Target* Next() override { return &element_; }
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "array"); }

  std::vector<Record>* out_;
  Filter keep_;
  Item item_;
  Record scratch_;
  Element element_{*this};
  Filtered filtered_{*this};
};

}  // namespace tarnwick::json
