#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_decode.h"
#include "base/time.h"

namespace tarnwick::json {

// Tables of record fields. A record's table names, for each field, its JSON
// key, the member that holds it and when it is written; the one table both
// reads the record (through a FieldSet, by the rules of json_decode.h) and
// writes it (keys in table order). A record has a table when a function
// FieldsOf(const Record*) in its namespace returns a tuple of Key:
//
//   constexpr auto FieldsOf(const LabMeta*) {
//     return std::tuple{json::Key("lab_session_id", &LabMeta::LabSessionID)};
//   }

// When a field is written: kUnlessEmpty leaves out an empty text or list.
enum class Written { kAlways, kUnlessEmpty };

template <class Record>
concept HasFields = requires(const Record* r) {
  FieldsOf(r);
};

// An RFC 3339 time. Null leaves it as it is; any other text than a full
// date-time with a zone, the empty string included, is an error.
class TimeField final : public FieldTarget {
 public:
  explicit TimeField(std::string_view key, Time* out = nullptr) : FieldTarget(key), out_(out) {}
  void Bind(Time& out) { out_ = &out; }
  ErrorOr<void> OnString(std::string_view s) override;

 private:
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "string"); }
  Time* out_;
};

// A list of strings. Each array replaces the list; a null element adds an
// empty string.
class TextListField final : public FieldTarget, Elements {
 public:
  explicit TextListField(std::string_view key, std::vector<std::string>* out = nullptr)
      : FieldTarget(key), out_(out) {}
  void Bind(std::vector<std::string>& out) { out_ = &out; }
  ErrorOr<Elements*> OnArray() override;

 private:
  Target* Next() override;
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "list of strings"); }
  std::vector<std::string>* out_;
  TextField element_{key()};
};

// An object whose members are kept by key as they came, whatever their kind.
// Each object replaces the map; of repeated keys the last one wins.
class ValueMapField final : public FieldTarget, Members {
 public:
  explicit ValueMapField(std::string_view key, std::map<std::string, Value>* out = nullptr)
      : FieldTarget(key), out_(out) {}
  void Bind(std::map<std::string, Value>& out) { out_ = &out; }
  ErrorOr<Members*> OnObject() override;

 private:
  Target* Member(std::string_view key) override;
  ErrorOr<void> End() override;
  // Puts the value read last in the map.
  void Keep();
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "object"); }
  std::map<std::string, Value>* out_;
  std::string pending_key_;
  ValueTarget value_;
};

template <class Record>
class RecordFields;
template <class Record>
class RecordField;

// The target that reads a member of each type.
TextField TargetFor(const std::string*);
IntField TargetFor(const std::int64_t*);
FlagField TargetFor(const bool*);
TimeField TargetFor(const Time*);
TextListField TargetFor(const std::vector<std::string>*);
ValueMapField TargetFor(const std::map<std::string, Value>*);
template <HasFields Record>
RecordField<Record> TargetFor(const Record*);
template <HasFields Record>
ListField<Record, RecordFields<Record>> TargetFor(const std::vector<Record>*);
template <class T>
using TargetOf = decltype(TargetFor(static_cast<const T*>(nullptr)));

// One field of a record's table: its key, its member, when it is written.
// `Target` reads the value; by default the plain target of the member's type.
template <class Record, class T, class Target = TargetOf<T>>
struct Key {
  using target_type = Target;

  constexpr Key(std::string_view k, T Record::*m, Written w = Written::kAlways)
      : key(k), member(m), written(w) {}

  std::string_view key;
  T Record::*member;
  Written written;
};

// The members of an object routed to the fields of a record's table. Bind
// points them at the record to fill. The fields refer to each other, so the
// set stays where it was made.
template <class Record>
class RecordFields final : public Members {
 public:
  static constexpr auto kTable = FieldsOf(static_cast<const Record*>(nullptr));

  RecordFields() : RecordFields(kIndices) {}
  RecordFields(const RecordFields&) = delete;
  RecordFields& operator=(const RecordFields&) = delete;

  void Bind(Record& r) { BindEach(r, kIndices); }
  Target* Member(std::string_view key) override { return set_.Member(key); }
  // For a list of records (ListField).
  Members& fields() { return *this; }

  // The target of type T, which must be the type of one field only.
  template <class T>
  T& Get() {
    return std::get<T>(targets_);
  }

 private:
  static constexpr auto kIndices = std::make_index_sequence<std::tuple_size_v<decltype(kTable)>>();

  template <class... F>
  static std::tuple<typename F::target_type...> TargetsOf(const std::tuple<F...>&);
  using Targets = decltype(TargetsOf(kTable));

  template <std::size_t... I>
  explicit RecordFields(std::index_sequence<I...>)
      : targets_(std::get<I>(kTable).key...), set_{&std::get<I>(targets_)...} {}

  template <std::size_t... I>
  void BindEach(Record& r, std::index_sequence<I...>) {
    (std::get<I>(targets_).Bind(r.*std::get<I>(kTable).member), ...);
  }

  Targets targets_;
  FieldSet set_;
};

// A field holding a nested record.
template <class Record>
class RecordField final : public FieldTarget {
 public:
  explicit RecordField(std::string_view key) : FieldTarget(key) {}
  void Bind(Record& r) { fields_.Bind(r); }
  ErrorOr<Members*> OnObject() override { return &fields_; }

 private:
  Error Mismatch(Value::Kind kind) const override { return ObjectMismatch(kind); }
  RecordFields<Record> fields_;
};

// Fills `out` from a parsed value or straight from JSON text (see
// DecodeValue and DecodeText): null leaves the record as it is, another kind
// than an object is ObjectMismatch. A record may be left partly filled by
// one that fails.
template <HasFields Record, class In>
ErrorOr<void> DecodeRecord(const In& in, Record& out) {
  RecordFields<Record> fields;
  fields.Bind(out);
  RecordTarget target(fields);
  if constexpr (std::is_same_v<In, Value>) {
    return DecodeValue(in, target);
  } else {
    return DecodeText(in, target);
  }
}

// The same straight from JSON text that the caller gives up, whose storage a
// long string of the record may take over (see DecodeText).
template <HasFields Record>
ErrorOr<void> DecodeRecord(std::string&& in, Record& out) {
  RecordFields<Record> fields;
  fields.Bind(out);
  RecordTarget target(fields);
  return DecodeText(std::move(in), target);
}

// Writing: each kind of member as one JSON value.
inline void EncodeValue(Encoder& enc, const std::string& s) {
  enc.String(s);
}
inline void EncodeValue(Encoder& enc, std::int64_t i) {
  enc.Int(i);
}
inline void EncodeValue(Encoder& enc, bool b) {
  enc.Bool(b);
}
inline void EncodeValue(Encoder& enc, const Time& t) {
  enc.String(FormatRFC3339Nano(t));
}
inline void EncodeValue(Encoder& enc, const std::map<std::string, Value>& m) {
  enc.BeginObject();
  for (const auto& [key, value] : m) {
    enc.Key(key).Write(value);
  }
  enc.EndObject();
}
template <HasFields Record>
void EncodeValue(Encoder& enc, const Record& r);
template <class T>
void EncodeValue(Encoder& enc, const std::vector<T>& items) {
  enc.BeginArray();
  for (const T& item : items) {
    EncodeValue(enc, item);
  }
  enc.EndArray();
}

// Writes `r` as one object, keys in the order of its table.
template <HasFields Record>
void EncodeValue(Encoder& enc, const Record& r) {
  enc.BeginObject();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          const auto& value = r.*f.member;
          if constexpr (requires { value.empty(); }) {
            if (f.written == Written::kUnlessEmpty && value.empty()) {
              return;
            }
          }
          enc.Key(f.key);
          EncodeValue(enc, value);
        };
        (one(field), ...);
      },
      RecordFields<Record>::kTable);
  enc.EndObject();
}

}  // namespace tarnwick::json
