/*
 * Decodes records from a parsed JSON value or straight from text. Each record has a class that
 * holds one target per JSON key and a FieldSet over those targets; Bind points the targets at the
 * caller's record and the decoder then writes through them. Fill runs these steps for one call,
 * and the macro near the end defines a Decode and a DecodeJSON per record on top of it. The
 * filtered checker list repeats the steps in its own overload, because it also installs the filter
 * before decoding.
 */
#include "base/format.h"
#include "base/json_decode.h"
#include "client/records.h"

namespace tarnwick::client {
namespace {

using json::FieldSet;
using json::FlagField;
using json::IntField;
using json::TextField;
using json::Value;

// An RFC 3339 time. Null leaves it as it is; any other text than a full
// date-time with a zone, the empty string included, is an error.
class TimeField final : public json::FieldTarget {
 public:
  explicit TimeField(std::string_view key) : FieldTarget(key) {}
  // Must run before decoding, since OnString writes through the pointer kept here; the Time has to
  // outlive that.
  void Bind(Time& out) { out_ = &out; }

  ErrorOr<void> OnString(std::string_view s) override {
    // The result is held apart first, so a text that does not parse leaves the bound Time
    // unchanged.
    auto t = ParseRFC3339(s);
    if (!t) {
      return Fail(Errorf("json: field %q: %w", {key(), t.error()}));
    }
    *out_ = *t;
    return {};
  }

 private:
  // Times travel as JSON strings, so a value of another type is reported against "string".
  Error Mismatch(Value::Kind kind) const override { return TypeError(kind, "string"); }
  Time* out_ = nullptr;
};

// The fields of each record: Bind points them at the record to fill, fields()
// routes an object's members to them. They refer to each other, so they stay
// where they were made.
class Fixed {
 public:
  Fixed() = default;
  // Deleting the copy operations also suppresses the implicit moves. A copied FieldSet would still
  // hold the addresses of the fields in the original object.
  Fixed(const Fixed&) = delete;
  Fixed& operator=(const Fixed&) = delete;
};

class DeviceStartFields : Fixed {
 public:
  void Bind(DeviceStartResponse& r) {
    device_code_.Bind(r.DeviceCode);
    user_code_.Bind(r.UserCode);
    uri_.Bind(r.VerificationURI);
    uri_complete_.Bind(r.VerificationURIComplete);
    expires_in_.Bind(r.ExpiresIn);
    interval_.Bind(r.Interval);
  }
  json::Members& fields() { return set_; }

 private:
  TextField device_code_{"device_code"};
  TextField user_code_{"user_code"};
  TextField uri_{"verification_uri"};
  TextField uri_complete_{"verification_uri_complete"};
  IntField expires_in_{"expires_in"};
  IntField interval_{"interval"};
  // Declared after the fields so that they are constructed before their addresses are handed over.
  // A new field needs an entry both here and in Bind: without the first no JSON member reaches it,
  // without the second it has no destination.
  FieldSet set_{&device_code_, &user_code_, &uri_, &uri_complete_, &expires_in_, &interval_};
};

// DeviceTokenResponse and RefreshResponse.
template <class Record>
class TokenFields : Fixed {
 public:
  // Serves both token records because they name these four members alike; renaming one in a single
  // record stops its instantiation from compiling.
  void Bind(Record& r) {
    access_token_.Bind(r.AccessToken);
    refresh_token_.Bind(r.RefreshToken);
    token_type_.Bind(r.TokenType);
    expires_in_.Bind(r.ExpiresIn);
  }
  json::Members& fields() { return set_; }

 private:
  TextField access_token_{"access_token"};
  TextField refresh_token_{"refresh_token"};
  TextField token_type_{"token_type"};
  IntField expires_in_{"expires_in"};
  FieldSet set_{&access_token_, &refresh_token_, &token_type_, &expires_in_};
};

class StartLabRequestFields : Fixed {
 public:
  // The encoder leaves out empty strings of this record. A missing key is no error on reading, so
  // those members simply stay empty.
  void Bind(StartLabRequest& r) {
    lab_id_.Bind(r.LabID);
    lab_slug_.Bind(r.LabSlug);
    mode_.Bind(r.Mode);
    resume_.Bind(r.ResumeIfActive);
  }
  json::Members& fields() { return set_; }

 private:
  TextField lab_id_{"lab_id"};
  TextField lab_slug_{"lab_slug"};
  TextField mode_{"mode"};
  FlagField resume_{"resume_if_active"};
  FieldSet set_{&lab_id_, &lab_slug_, &mode_, &resume_};
};

class StartLabResponseFields : Fixed {
 public:
  void Bind(StartLabResponse& r) {
    lab_session_id_.Bind(r.LabSessionID);
    lab_token_.Bind(r.LabToken);
    expires_at_.Bind(r.ExpiresAt);
    // The lab's targets are bound straight into r.Lab, so the nested object is filled in place and
    // needs no separate record step.
    id_.Bind(r.Lab.ID);
    slug_.Bind(r.Lab.Slug);
    title_.Bind(r.Lab.Title);
  }
  json::Members& fields() { return set_; }

 private:
  TextField lab_session_id_{"lab_session_id"};
  TextField lab_token_{"lab_token"};
  TimeField expires_at_{"expires_at"};
  TextField id_{"id"};
  TextField slug_{"slug"};
  TextField title_{"title"};
  // The order of these members matters: lab_set_ refers to the three fields above, lab_ to
  // lab_set_, and set_ to lab_. Keeping "id" in the inner set means it is matched only inside
  // "lab"; at the top level it is an unknown key.
  FieldSet lab_set_{&id_, &slug_, &title_};
  json::ObjectField lab_{"lab", lab_set_};
  FieldSet set_{&lab_session_id_, &lab_token_, &expires_at_, &lab_};
};

class MeFields : Fixed {
 public:
  void Bind(MeResponse& r) {
    id_.Bind(r.ID);
    username_.Bind(r.Username);
    email_.Bind(r.Email);
  }
  json::Members& fields() { return set_; }

 private:
  TextField id_{"id"};
  TextField username_{"username"};
  TextField email_{"email"};
  FieldSet set_{&id_, &username_, &email_};
};

class TaskCheckerFields : Fixed {
 public:
  void Bind(TaskChecker& r) {
    task_id_.Bind(r.TaskID);
    code_.Bind(r.Code);
    script_.Bind(r.Script);
    timeout_.Bind(r.TimeoutSeconds);
  }
  json::Members& fields() { return set_; }

 private:
  TextField task_id_{"task_id"};
  TextField code_{"code"};
  TextField script_{"script"};
  IntField timeout_{"timeout_seconds"};
  FieldSet set_{&task_id_, &code_, &script_, &timeout_};
};

class TaskCheckerResponseFields : Fixed {
 public:
  void Bind(TaskCheckerResponse& r) {
    lab_session_id_.Bind(r.LabSessionID);
    tasks_.Bind(r.Tasks);
  }
  // The installed function holds `keep` by reference, so the caller's filter must live until
  // decoding has ended.
  void Keep(const TaskCodeFilter& keep) {
    if (keep) {
      // Only the code decides: a filter that accepts just "a1" turns tasks coded a1, b2, a1 into
      // two tasks, the first and the third.
      tasks_.Keep([&keep](const TaskChecker& t) { return keep(t.Code); });
    }
  }
  json::Members& fields() { return set_; }

 private:
  TextField lab_session_id_{"lab_session_id"};
  json::ListField<TaskChecker, TaskCheckerFields> tasks_{"tasks"};
  FieldSet set_{&lab_session_id_, &tasks_};
};

class ProgressFields : Fixed {
 public:
  void Bind(ProgressResponse& r) {
    lab_session_id_.Bind(r.LabSessionID);
    progress_.Bind(r.ProgressPercent);
    status_.Bind(r.Status);
  }
  json::Members& fields() { return set_; }

 private:
  TextField lab_session_id_{"lab_session_id"};
  IntField progress_{"progress_percent"};
  TextField status_{"status"};
  FieldSet set_{&lab_session_id_, &progress_, &status_};
};

// Fills `out` from `in`, a parsed value or the text of one, with `Fields`.
template <class Fields, class In, class Record>
ErrorOr<void> Fill(const In& in, Record& out) {
  // Made afresh for each call, so calls share no state and the pointers into `out` do not outlast
  // the call.
  Fields fields;
  fields.Bind(out);
  json::RecordTarget target(fields.fields());
  // The branch is chosen at compile time and the other one is discarded, so each decoder is only
  // instantiated with the input type it takes.
  if constexpr (std::is_same_v<In, Value>) {
    return json::DecodeValue(in, target);
  } else {
    return json::DecodeText(in, target);
  }
}

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types.
#define TW_RECORD_DECODERS(Record, Fields)                       \
  ErrorOr<void> Decode(const Value& v, Record& out) {            \
    return Fill<Fields>(v, out);                                 \
  }                                                              \
  ErrorOr<void> DecodeJSON(std::string_view text, Record& out) { \
    return Fill<Fields>(text, out);                              \
  }
// NOLINTEND(bugprone-macro-parentheses)

TW_RECORD_DECODERS(DeviceStartResponse, DeviceStartFields)
TW_RECORD_DECODERS(DeviceTokenResponse, TokenFields<DeviceTokenResponse>)
TW_RECORD_DECODERS(RefreshResponse, TokenFields<RefreshResponse>)
TW_RECORD_DECODERS(StartLabRequest, StartLabRequestFields)
TW_RECORD_DECODERS(StartLabResponse, StartLabResponseFields)
TW_RECORD_DECODERS(MeResponse, MeFields)
TW_RECORD_DECODERS(TaskChecker, TaskCheckerFields)
TW_RECORD_DECODERS(TaskCheckerResponse, TaskCheckerResponseFields)
TW_RECORD_DECODERS(ProgressResponse, ProgressFields)

#undef TW_RECORD_DECODERS

ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep) {
  // The same sequence as Fill, with the filter added; the unfiltered overload goes through Fill
  // and keeps every task.
  TaskCheckerResponseFields fields;
  fields.Bind(out);
  fields.Keep(keep);
  json::RecordTarget target(fields.fields());
  return json::DecodeText(text, target);
}

}  // namespace tarnwick::client
