/*
 * Turns each service call into one HTTP request and one typed record. A method encodes its input
 * as JSON, hands it to requestJSON with the route, the bearer value and an empty record to fill,
 * and passes both outcomes to Finish, which yields either the record or the error. The checker
 * download goes through RequestText instead, as its decoding takes a filter. The methods are const
 * and keep their working state in locals.
 */
#include "base/format.h"
#include "client/client.h"

namespace tarnwick::client {
namespace {

// A compact JSON object of text members, keys in the order given.
std::string TextObject(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
  json::Encoder enc;
  enc.BeginObject();
  for (const auto& [k, v] : kv) {
    enc.Key(k).String(v);
  }
  enc.EndObject();
  return enc.Take();
}

// The record on success; on failure only the error, which no caller may
// look past.
template <class Record>
ErrorOr<Record> Finish(Record rec, ErrorOr<void> status) {
  // A failed call may leave `rec` empty or partly filled, so the status is looked at first and the
  // record is dropped with it.
  if (!status) {
    return Fail(status.error());
  }
  return rec;
}

// Only the session ID is escaped here. `tail` is appended as it stands so that it can carry
// slashes and a query, which means a caller escapes any value it puts there, as GetSessionCheckers
// does.
std::string SessionPath(std::string_view labSessionID, std::string_view tail) {
  return "/labs/" + EscapePathSegment(labSessionID) + std::string(tail);
}

}  // namespace

ErrorOr<DeviceStartResponse> Client::StartDevice(const Context& ctx,
                                                 std::string_view clientID) const {
  DeviceStartResponse rec;
  // The empty fourth argument stands where other calls pass a token: this exchange begins before
  // the caller has one.
  auto status = requestJSON(ctx, "POST", "/auth/device/start", "",
                            TextObject({{"client_id", clientID}}), rec);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<DeviceTokenResponse> Client::PollDeviceToken(const Context& ctx,
                                                     std::string_view deviceCode) const {
  DeviceTokenResponse rec;
  // The device code is itself what gets exchanged for tokens, so the payload is marked secret,
  // unlike the client ID in StartDevice.
  auto status = requestJSON(ctx, "POST", "/auth/device/token", "",
                            TextObject({{"device_code", deviceCode}}), rec, PayloadKind::kSecret);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<RefreshResponse> Client::RefreshByBody(const Context& ctx,
                                               std::string_view refreshToken) const {
  RefreshResponse rec;
  auto status =
      requestJSON(ctx, "POST", "/auth/refresh", "", TextObject({{"refresh_token", refreshToken}}),
                  rec, PayloadKind::kSecret);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<StartLabResponse> Client::StartLab(const Context& ctx, std::string_view accessToken,
                                           const StartLabRequest& req) const {
  json::Encoder enc;
  Encode(enc, req);
  StartLabResponse rec;
  auto status = requestJSON(ctx, "POST", "/labs/start", accessToken, enc.Take(), rec);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<MeResponse> Client::GetMe(const Context& ctx, std::string_view accessToken) const {
  MeResponse rec;
  // nullopt means no body at all, which differs from the empty object SubmitFinal sends.
  auto status = requestJSON(ctx, "GET", "/me", accessToken, std::nullopt, rec);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<TaskCheckerResponse> Client::GetSessionCheckers(const Context& ctx,
                                                        std::string_view labSessionID,
                                                        std::string_view runtimeOS,
                                                        std::string_view labToken,
                                                        const TaskCodeFilter& keep) const {
  std::string path = SessionPath(labSessionID, "/checker?os=") + EscapeQueryComponent(runtimeOS);
  TaskCheckerResponse rec;
  // The lambda fills `rec` by reference and passes `keep` on to the decoder, so the filter acts
  // while the answer is decoded.
  auto status = RequestText(ctx, "GET", path, labToken, std::nullopt, [&](std::string&& body) {
    return DecodeJSON(std::move(body), rec, keep);
  });
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<ProgressResponse> Client::SubmitCheck(const Context& ctx, std::string_view labSessionID,
                                              std::string_view labToken,
                                              const std::map<std::string, bool>& results) const {
  // std::map iterates in ascending byte order, which is the order the keys
  // must go out in.
  json::Encoder enc;
  // Two passed and failed codes "a" and "b" give {"results":{"a":true,"b":false}}; an empty map
  // still gives {"results":{}}.
  enc.BeginObject().Key("results").BeginObject();
  for (const auto& [code, passed] : results) {
    enc.Key(code).Bool(passed);
  }
  enc.EndObject().EndObject();
  ProgressResponse rec;
  auto status =
      requestJSON(ctx, "POST", SessionPath(labSessionID, "/check"), labToken, enc.Take(), rec);
  return Finish(std::move(rec), std::move(status));
}

ErrorOr<ProgressResponse> Client::SubmitFinal(const Context& ctx, std::string_view labSessionID,
                                              std::string_view labToken) const {
  ProgressResponse rec;
  auto status = requestJSON(ctx, "POST", SessionPath(labSessionID, "/submit"), labToken,
                            std::string("{}"), rec);
  return Finish(std::move(rec), std::move(status));
}

}  // namespace tarnwick::client
