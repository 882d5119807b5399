/*
 * Writes records as JSON objects, with the keys in the order of each record's field table. Every
 * function opens an object on the caller's encoder, writes its members and closes it again, so
 * calls can nest: the checker list writes its elements through the TaskChecker overload.
 */
#include "client/records.h"

namespace tarnwick::client {

void Encode(json::Encoder& enc, const StartLabRequest& r) {
  enc.BeginObject();
  // Empty strings are left out together with their keys: a request with only the slug "x" becomes
  // {"lab_slug":"x","resume_if_active":false}.
  if (!r.LabID.empty()) {
    enc.Key("lab_id").String(r.LabID);
  }
  if (!r.LabSlug.empty()) {
    enc.Key("lab_slug").String(r.LabSlug);
  }
  if (!r.Mode.empty()) {
    enc.Key("mode").String(r.Mode);
  }
  // Written even when false, so the object always has at least this member.
  enc.Key("resume_if_active").Bool(r.ResumeIfActive);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const MeResponse& r) {
  enc.BeginObject();
  enc.Key("id").String(r.ID);
  enc.Key("username").String(r.Username);
  enc.Key("email").String(r.Email);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const ProgressResponse& r) {
  enc.BeginObject();
  enc.Key("lab_session_id").String(r.LabSessionID);
  enc.Key("progress_percent").Int(r.ProgressPercent);
  enc.Key("status").String(r.Status);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const TaskChecker& r) {
  enc.BeginObject();
  enc.Key("task_id").String(r.TaskID);
  enc.Key("code").String(r.Code);
  enc.Key("script").String(r.Script);
  enc.Key("timeout_seconds").Int(r.TimeoutSeconds);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const TaskCheckerResponse& r) {
  enc.BeginObject();
  enc.Key("lab_session_id").String(r.LabSessionID);
  enc.Key("tasks").BeginArray();
  // An empty vector skips the loop and still gives "tasks":[].
  for (const TaskChecker& t : r.Tasks) {
    Encode(enc, t);
  }
  enc.EndArray();
  enc.EndObject();
}

void Encode(json::Encoder& enc, const DeviceStartResponse& r) {
  enc.BeginObject();
  enc.Key("device_code").String(r.DeviceCode);
  enc.Key("user_code").String(r.UserCode);
  enc.Key("verification_uri").String(r.VerificationURI);
  enc.Key("verification_uri_complete").String(r.VerificationURIComplete);
  enc.Key("expires_in").Int(r.ExpiresIn);
  enc.Key("interval").Int(r.Interval);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const DeviceTokenResponse& r) {
  enc.BeginObject();
  enc.Key("access_token").String(r.AccessToken);
  enc.Key("refresh_token").String(r.RefreshToken);
  enc.Key("token_type").String(r.TokenType);
  enc.Key("expires_in").Int(r.ExpiresIn);
  enc.EndObject();
}

void Encode(json::Encoder& enc, const StartLabResponse& r) {
  enc.BeginObject();
  enc.Key("lab_session_id").String(r.LabSessionID);
  enc.Key("lab_token").String(r.LabToken);
  // The time is written as RFC 3339 text, the form that the decoder's TimeField parses.
  enc.Key("expires_at").String(FormatRFC3339Nano(r.ExpiresAt));
  // The lab is written in place, hence the two EndObject calls below: the first closes "lab", the
  // second the whole record.
  enc.Key("lab").BeginObject();
  enc.Key("id").String(r.Lab.ID);
  enc.Key("slug").String(r.Lab.Slug);
  enc.Key("title").String(r.Lab.Title);
  enc.EndObject();
  enc.EndObject();
}

}  // namespace tarnwick::client
