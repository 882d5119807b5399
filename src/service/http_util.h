#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "base/json.h"
#include "service/state.h"

namespace tarnwick::service {

// Sends `body` (JSON text) with `status`. Answers are never cached: some of
// them carry tokens.
void SendJSON(httplib::Response& res, int status, const std::string& body);

// Sends the error envelope {"error":{"code":...,"message":...}}; a 401 also
// names the Bearer scheme in WWW-Authenticate.
void SendFailure(httplib::Response& res, const ApiFailure& failure);

// The bearer token of the Authorization header: empty when there is no
// header, a failure when the header holds something else.
Answer<std::string> BearerToken(const httplib::Request& req);

// The request body parsed as a JSON object. An empty body is refused unless
// `empty_ok`, in which case it reads as an empty object.
enum class EmptyBody { kRefuse, kAllow };
Answer<json::Value> JSONBody(const httplib::Request& req, EmptyBody empty);

}  // namespace tarnwick::service
