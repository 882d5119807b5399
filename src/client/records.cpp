/*
 * Decodes a task checker list from borrowed or given-up text, with the caller's code filter hung
 * on the field target of the task vector.
 */
#include "client/records.h"

#include "base/json_fields.h"

namespace tarnwick::client {

namespace {

template <class Text>
ErrorOr<void> DecodeList(Text&& text, TaskCheckerResponse& out, const TaskCodeFilter& keep) {
  json::RecordFields<TaskCheckerResponse> fields;
  fields.Bind(out);
  // Calling an empty std::function would throw, so an empty filter is not installed at all.
  if (keep) {
    using Tasks = json::TargetOf<std::vector<TaskChecker>>;
    fields.Get<Tasks>().Keep([&keep](const TaskChecker& t) { return keep(t.Code); });
  }
  json::RecordTarget target(fields);
  return json::DecodeText(std::forward<Text>(text), target);
}

}  // namespace

ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep) {
  return DecodeList(text, out, keep);
}

ErrorOr<void> DecodeJSON(std::string&& text, TaskCheckerResponse& out, const TaskCodeFilter& keep) {
  return DecodeList(std::move(text), out, keep);
}

}  // namespace tarnwick::client
