#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/time.h"

namespace tarnwick::client {

// The records that travel to and from the service, each with its table of
// JSON keys (see base/json_fields.h). Decoding follows the program's JSON
// reading rules (keys matched exactly or else without regard to case, unknown
// keys ignored, null or a missing key leaves the field zero, strict types);
// encoding writes the keys in table order, each always unless marked
// otherwise. Durations are in seconds.

struct DeviceStartResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;
  std::int64_t ExpiresIn = 0;
  std::int64_t Interval = 0;
};

constexpr auto FieldsOf(const DeviceStartResponse*) {
  using R = DeviceStartResponse;
  return std::tuple{json::Key("device_code", &R::DeviceCode),
                    json::Key("user_code", &R::UserCode),
                    json::Key("verification_uri", &R::VerificationURI),
                    json::Key("verification_uri_complete", &R::VerificationURIComplete),
                    json::Key("expires_in", &R::ExpiresIn),
                    json::Key("interval", &R::Interval)};
}

struct DeviceTokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

struct RefreshResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

// The table of DeviceTokenResponse and RefreshResponse.
template <class R>
constexpr auto TokenFields() {
  return std::tuple{json::Key("access_token", &R::AccessToken),
                    json::Key("refresh_token", &R::RefreshToken),
                    json::Key("token_type", &R::TokenType), json::Key("expires_in", &R::ExpiresIn)};
}
constexpr auto FieldsOf(const DeviceTokenResponse*) {
  return TokenFields<DeviceTokenResponse>();
}
constexpr auto FieldsOf(const RefreshResponse*) {
  return TokenFields<RefreshResponse>();
}

struct StartLabRequest {
  std::string LabID;
  std::string LabSlug;
  std::string Mode;
  bool ResumeIfActive = false;
};

constexpr auto FieldsOf(const StartLabRequest*) {
  using R = StartLabRequest;
  constexpr auto kUnlessEmpty = json::Written::kUnlessEmpty;
  return std::tuple{json::Key("lab_id", &R::LabID, kUnlessEmpty),
                    json::Key("lab_slug", &R::LabSlug, kUnlessEmpty),
                    json::Key("mode", &R::Mode, kUnlessEmpty),
                    json::Key("resume_if_active", &R::ResumeIfActive)};
}

struct LabInfo {
  std::string ID;
  std::string Slug;
  std::string Title;
};

constexpr auto FieldsOf(const LabInfo*) {
  return std::tuple{json::Key("id", &LabInfo::ID), json::Key("slug", &LabInfo::Slug),
                    json::Key("title", &LabInfo::Title)};
}

struct StartLabResponse {
  std::string LabSessionID;
  std::string LabToken;
  Time ExpiresAt;
  LabInfo Lab;
};

constexpr auto FieldsOf(const StartLabResponse*) {
  using R = StartLabResponse;
  return std::tuple{json::Key("lab_session_id", &R::LabSessionID),
                    json::Key("lab_token", &R::LabToken), json::Key("expires_at", &R::ExpiresAt),
                    json::Key("lab", &R::Lab)};
}

struct MeResponse {
  std::string ID;
  std::string Username;
  std::string Email;
};

constexpr auto FieldsOf(const MeResponse*) {
  using R = MeResponse;
  return std::tuple{json::Key("id", &R::ID), json::Key("username", &R::Username),
                    json::Key("email", &R::Email)};
}

struct TaskChecker {
  std::string TaskID;
  std::string Code;
  std::string Script;
  std::int64_t TimeoutSeconds = 0;
};

constexpr auto FieldsOf(const TaskChecker*) {
  using R = TaskChecker;
  return std::tuple{json::Key("task_id", &R::TaskID), json::Key("code", &R::Code),
                    json::Key("script", &R::Script),
                    json::Key("timeout_seconds", &R::TimeoutSeconds)};
}

struct TaskCheckerResponse {
  std::string LabSessionID;
  std::vector<TaskChecker> Tasks;
};

constexpr auto FieldsOf(const TaskCheckerResponse*) {
  using R = TaskCheckerResponse;
  return std::tuple{json::Key("lab_session_id", &R::LabSessionID), json::Key("tasks", &R::Tasks)};
}

struct ProgressResponse {
  std::string LabSessionID;
  std::int64_t ProgressPercent = 0;
  std::string Status;
};

constexpr auto FieldsOf(const ProgressResponse*) {
  using R = ProgressResponse;
  return std::tuple{json::Key("lab_session_id", &R::LabSessionID),
                    json::Key("progress_percent", &R::ProgressPercent),
                    json::Key("status", &R::Status)};
}

// Decoders of the records above: fill the record from a parsed JSON value by
// the reading rules. A record may be left partly filled by one that fails.
template <json::HasFields Record>
ErrorOr<void> Decode(const json::Value& v, Record& out) {
  return json::DecodeRecord(v, out);
}

// The same, straight from JSON text (one value with optional white space
// around it) without a parsed tree in between: the errors are those of
// json::Parse and then of Decode above, a syntax error anywhere winning.
template <json::HasFields Record>
ErrorOr<void> DecodeJSON(std::string_view text, Record& out) {
  return json::DecodeRecord(text, out);
}
// The same for a text that the caller gives up: a long string of the record
// may take over its storage instead of being copied out of it.
template <json::HasFields Record>
ErrorOr<void> DecodeJSON(std::string&& text, Record& out) {
  return json::DecodeRecord(std::move(text), out);
}

// Which tasks of a checker list to keep, by code.
using TaskCodeFilter = std::function<bool(std::string_view code)>;

// A checker list of which only the tasks whose code `keep` accepts are kept,
// in their order; the others are read and checked all the same, then
// dropped with their scripts. An empty `keep` keeps every task.
ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep);
ErrorOr<void> DecodeJSON(std::string&& text, TaskCheckerResponse& out, const TaskCodeFilter& keep);

// Encoders: write the record as one JSON value, keys in table order.
template <json::HasFields Record>
void Encode(json::Encoder& enc, const Record& r) {
  json::EncodeValue(enc, r);
}

}  // namespace tarnwick::client
