#include "client/records.h"

#include "base/json_fields.h"

namespace tarnwick::client {

ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep) {
  json::RecordFields<TaskCheckerResponse> fields;
  fields.Bind(out);
  if (keep) {
    using Tasks = json::TargetOf<std::vector<TaskChecker>>;
    fields.Get<Tasks>().Keep([&keep](const TaskChecker& t) { return keep(t.Code); });
  }
  json::RecordTarget target(fields);
  return json::DecodeText(text, target);
}

}  // namespace tarnwick::client
