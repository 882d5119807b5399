#include "client/records.h"

#include "base/json_fields.h"

namespace tarnwick::client {

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types.
#define TW_RECORD_DECODERS(Record)                               \
  ErrorOr<void> Decode(const json::Value& v, Record& out) {      \
    return json::DecodeRecord(v, out);                           \
  }                                                              \
  ErrorOr<void> DecodeJSON(std::string_view text, Record& out) { \
    return json::DecodeRecord(text, out);                        \
  }
#define TW_RECORD_CODERS(Record)                     \
  TW_RECORD_DECODERS(Record)                         \
  void Encode(json::Encoder& enc, const Record& r) { \
    json::EncodeValue(enc, r);                       \
  }
// NOLINTEND(bugprone-macro-parentheses)

TW_RECORD_CODERS(DeviceStartResponse)
TW_RECORD_CODERS(DeviceTokenResponse)
TW_RECORD_DECODERS(RefreshResponse)
TW_RECORD_CODERS(StartLabRequest)
TW_RECORD_CODERS(StartLabResponse)
TW_RECORD_CODERS(MeResponse)
TW_RECORD_CODERS(TaskChecker)
TW_RECORD_CODERS(TaskCheckerResponse)
TW_RECORD_CODERS(ProgressResponse)

#undef TW_RECORD_CODERS
#undef TW_RECORD_DECODERS

ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep) {
  json::RecordFields<TaskCheckerResponse> fields;
  fields.Bind(out);
  if (keep) {
    fields.TargetFor<&TaskCheckerResponse::Tasks>().Keep(
        [&keep](const TaskChecker& t) { return keep(t.Code); });
  }
  json::RecordTarget target(fields);
  return json::DecodeText(text, target);
}

}  // namespace tarnwick::client
