/*
 * Holds what the HTTP handlers share: taking the bearer token and the JSON object out of a
 * request, and sending JSON or an error envelope back. The two readers send nothing themselves but
 * return an ApiFailure, which the handler passes to SendFailure; that in turn goes through
 * SendJSON, so errors get the same headers as records.
 */
#include "service/http_util.h"

#include "base/format.h"

namespace tarnwick::service {

void SendJSON(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

void SendFailure(httplib::Response& res, const ApiFailure& failure) {
  json::Encoder enc;
  enc.BeginObject().Key("error").BeginObject();
  enc.Key("code").String(failure.code).Key("message").String(failure.message);
  enc.EndObject().EndObject();
  // The bare challenge asks for a token; the error attribute is added only when the failure's code
  // says that the token sent was not valid.
  if (failure.status == 401) {
    std::string challenge = "Bearer realm=\"tarnwick-lab-service\"";
    if (failure.code == "invalid_token") {
      challenge += ", error=\"invalid_token\"";
    }
    res.set_header("WWW-Authenticate", challenge);
  }
  SendJSON(res, failure.status, enc.Take());
}

Answer<std::string> BearerToken(const httplib::Request& req) {
  if (!req.has_header("Authorization")) {
    return std::string();
  }
  std::string value = req.get_header_value("Authorization");
  // The scheme name is case-insensitive; the token is taken as sent.
  constexpr std::string_view kScheme = "bearer ";
  // Strictly longer than the scheme and its space, so "Bearer " with nothing after it is refused
  // and "BEARER x" gives "x". The size test also keeps value[i] in range in the loop.
  bool bearer = value.size() > kScheme.size();
  for (std::size_t i = 0; bearer && i < kScheme.size(); ++i) {
    char c = value[i];
    bearer = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == kScheme[i];
  }
  if (!bearer) {
    return std::unexpected(
        ApiFailure{401, "unauthorized", "the Authorization header must carry a Bearer token"});
  }
  return value.substr(kScheme.size());
}

Answer<json::Value> JSONBody(const httplib::Request& req, EmptyBody empty) {
  if (req.body.empty() && empty == EmptyBody::kAllow) {
    return json::Value::Object({});
  }
  if (req.body.empty()) {
    return std::unexpected(
        ApiFailure{400, "invalid_request", "the request body must be a JSON object"});
  }
  auto v = json::Parse(req.body);
  if (!v) {
    return std::unexpected(ApiFailure{
        400, "invalid_json", Format("the request body is not JSON: %s", {v.error().message()})});
  }
  // Valid JSON such as [] or 3 is refused here, so callers can read members without testing the
  // kind.
  if (v->kind() != json::Value::Kind::kObject) {
    return std::unexpected(
        ApiFailure{400, "invalid_request", "the request body must be a JSON object"});
  }
  return *v;
}

}  // namespace tarnwick::service
