#include "base/format.h"
#include "client/records.h"

namespace tarnwick::client {
namespace {

using json::Field;
using json::Value;

Field Text(std::string_view key, std::string& out) {
  return {key, [key, &out](const Value& v) { return json::ReadString(v, key, out); }};
}

Field Int(std::string_view key, std::int64_t& out) {
  return {key, [key, &out](const Value& v) { return json::ReadInt(v, key, out); }};
}

Field Flag(std::string_view key, bool& out) {
  return {key, [key, &out](const Value& v) { return json::ReadBool(v, key, out); }};
}

// An RFC 3339 time. Null leaves it as it is; any other text than a full
// date-time with a zone, the empty string included, is an error.
Field Timestamp(std::string_view key, Time& out) {
  return {key, [key, &out](const Value& v) -> Result<void> {
            std::string text;
            TW_RETURN_IF_ERROR(json::ReadString(v, key, text));
            if (v.is_null()) {
              return {};
            }
            auto t = ParseRFC3339(text);
            if (!t) {
              return Fail(Errorf("json: field %q: %w", {key, t.error()}));
            }
            out = *t;
            return {};
          }};
}

}  // namespace

Result<void> Decode(const Value& v, DeviceStartResponse& out) {
  return json::ReadObject(v, {Text("device_code", out.DeviceCode), Text("user_code", out.UserCode),
                              Text("verification_uri", out.VerificationURI),
                              Text("verification_uri_complete", out.VerificationURIComplete),
                              Int("expires_in", out.ExpiresIn), Int("interval", out.Interval)});
}

Result<void> Decode(const Value& v, DeviceTokenResponse& out) {
  return json::ReadObject(
      v, {Text("access_token", out.AccessToken), Text("refresh_token", out.RefreshToken),
          Text("token_type", out.TokenType), Int("expires_in", out.ExpiresIn)});
}

Result<void> Decode(const Value& v, RefreshResponse& out) {
  return json::ReadObject(
      v, {Text("access_token", out.AccessToken), Text("refresh_token", out.RefreshToken),
          Text("token_type", out.TokenType), Int("expires_in", out.ExpiresIn)});
}

Result<void> Decode(const Value& v, StartLabRequest& out) {
  return json::ReadObject(
      v, {Text("lab_id", out.LabID), Text("lab_slug", out.LabSlug), Text("mode", out.Mode),
          Flag("resume_if_active", out.ResumeIfActive)});
}

Result<void> Decode(const Value& v, StartLabResponse& out) {
  LabInfo& lab = out.Lab;
  return json::ReadObject(
      v, {Text("lab_session_id", out.LabSessionID), Text("lab_token", out.LabToken),
          Timestamp("expires_at", out.ExpiresAt),
          Field{"lab", [&lab](const Value& l) {
                  return json::ReadObject(
                      l, {Text("id", lab.ID), Text("slug", lab.Slug), Text("title", lab.Title)});
                }}});
}

Result<void> Decode(const Value& v, MeResponse& out) {
  return json::ReadObject(
      v, {Text("id", out.ID), Text("username", out.Username), Text("email", out.Email)});
}

Result<void> Decode(const Value& v, TaskChecker& out) {
  return json::ReadObject(
      v, {Text("task_id", out.TaskID), Text("code", out.Code), Text("script", out.Script),
          Int("timeout_seconds", out.TimeoutSeconds)});
}

Result<void> Decode(const Value& v, TaskCheckerResponse& out) {
  auto& tasks = out.Tasks;
  return json::ReadObject(v, {Text("lab_session_id", out.LabSessionID),
                              Field{"tasks", [&tasks](const Value& list) {
                                      // A repeated key replaces the list.
                                      tasks.clear();
                                      return json::ReadArray(
                                          list, "tasks",
                                          [&tasks](const Value& item) -> Result<void> {
                                            TaskChecker t;
                                            TW_RETURN_IF_ERROR(Decode(item, t));
                                            tasks.push_back(std::move(t));
                                            return {};
                                          });
                                    }}});
}

Result<void> Decode(const Value& v, ProgressResponse& out) {
  return json::ReadObject(
      v, {Text("lab_session_id", out.LabSessionID), Int("progress_percent", out.ProgressPercent),
          Text("status", out.Status)});
}

}  // namespace tarnwick::client
