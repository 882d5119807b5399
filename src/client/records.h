#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace tarnwick::client {

// The records that travel to and from the service. Decoding follows the
// program's JSON reading rules (keys matched exactly or else without regard to
// case, unknown keys ignored, null or a missing key leaves the field zero,
// strict types); encoding writes the keys in the order declared here.

struct DeviceStartResponse {
  std::string DeviceCode;               // device_code
  std::string UserCode;                 // user_code
  std::string VerificationURI;          // verification_uri
  std::string VerificationURIComplete;  // verification_uri_complete
  std::int64_t ExpiresIn = 0;           // expires_in, seconds
  std::int64_t Interval = 0;            // interval, seconds
};

struct DeviceTokenResponse {
  std::string AccessToken;     // access_token
  std::string RefreshToken;    // refresh_token
  std::string TokenType;       // token_type
  std::int64_t ExpiresIn = 0;  // expires_in, seconds
};

struct RefreshResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

struct StartLabRequest {
  std::string LabID;            // lab_id, written only when not empty
  std::string LabSlug;          // lab_slug, written only when not empty
  std::string Mode;             // mode, written only when not empty
  bool ResumeIfActive = false;  // resume_if_active, always written
};

struct LabInfo {
  std::string ID;     // id
  std::string Slug;   // slug
  std::string Title;  // title
};

struct StartLabResponse {
  std::string LabSessionID;  // lab_session_id
  std::string LabToken;      // lab_token
  Time ExpiresAt;            // expires_at
  LabInfo Lab;               // lab
};

struct MeResponse {
  std::string ID;        // id
  std::string Username;  // username
  std::string Email;     // email
};

struct TaskChecker {
  std::string TaskID;               // task_id
  std::string Code;                 // code
  std::string Script;               // script
  std::int64_t TimeoutSeconds = 0;  // timeout_seconds
};

struct TaskCheckerResponse {
  std::string LabSessionID;        // lab_session_id
  std::vector<TaskChecker> Tasks;  // tasks
};

struct ProgressResponse {
  std::string LabSessionID;          // lab_session_id
  std::int64_t ProgressPercent = 0;  // progress_percent
  std::string Status;                // status
};

// Decoders: fill the record from a parsed JSON value by the reading rules.
// A record may be left partly filled by one that fails.
ErrorOr<void> Decode(const json::Value& v, DeviceStartResponse& out);
ErrorOr<void> Decode(const json::Value& v, DeviceTokenResponse& out);
ErrorOr<void> Decode(const json::Value& v, RefreshResponse& out);
ErrorOr<void> Decode(const json::Value& v, StartLabRequest& out);
ErrorOr<void> Decode(const json::Value& v, StartLabResponse& out);
ErrorOr<void> Decode(const json::Value& v, MeResponse& out);
ErrorOr<void> Decode(const json::Value& v, TaskChecker& out);
ErrorOr<void> Decode(const json::Value& v, TaskCheckerResponse& out);
ErrorOr<void> Decode(const json::Value& v, ProgressResponse& out);

// The same, straight from JSON text (one value with optional white space
// around it) without a parsed tree in between: the errors are those of
// json::Parse and then of Decode above, a syntax error anywhere winning.
ErrorOr<void> DecodeJSON(std::string_view text, DeviceStartResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, DeviceTokenResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, RefreshResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, StartLabRequest& out);
ErrorOr<void> DecodeJSON(std::string_view text, StartLabResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, MeResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, TaskChecker& out);
ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out);
ErrorOr<void> DecodeJSON(std::string_view text, ProgressResponse& out);

// Which tasks of a checker list to keep, by code.
using TaskCodeFilter = std::function<bool(std::string_view code)>;

// A checker list of which only the tasks whose code `keep` accepts are kept,
// in their order; the others are read and checked all the same, then
// dropped with their scripts. An empty `keep` keeps every task.
ErrorOr<void> DecodeJSON(std::string_view text, TaskCheckerResponse& out,
                         const TaskCodeFilter& keep);

// Encoders: write the record as one JSON value, keys in declared order.
void Encode(json::Encoder& enc, const StartLabRequest& r);
void Encode(json::Encoder& enc, const MeResponse& r);
void Encode(json::Encoder& enc, const ProgressResponse& r);
void Encode(json::Encoder& enc, const TaskChecker& r);
void Encode(json::Encoder& enc, const TaskCheckerResponse& r);
void Encode(json::Encoder& enc, const DeviceStartResponse& r);
void Encode(json::Encoder& enc, const DeviceTokenResponse& r);
void Encode(json::Encoder& enc, const StartLabResponse& r);

}  // namespace tarnwick::client
