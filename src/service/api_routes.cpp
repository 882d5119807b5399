/*
 * Turns HTTP requests for sign-in, the learner's record, labs, checks and submissions into calls
 * on ServiceState, and its answers into JSON. AddApiRoutes ties a path to a handler; the handler
 * takes the bearer token, the body or both, stops at the first failure by sending it, and
 * otherwise passes the values to the state and lets Reply send the record or the error. The
 * handlers keep nothing between requests. What lasts is in the one ServiceState they share by
 * reference, so it must outlive the server's routes.
 */
#include "base/format.h"
#include "base/json.h"
#include "client/records.h"
#include "service/http_util.h"
#include "service/routes.h"

namespace tarnwick::service {
namespace {

using httplib::Request;
using httplib::Response;

// Reads one text member of a request body by the program's JSON reading
// rules (exact key, else without regard to case; null leaves it empty).
Answer<std::string> TextMember(const json::Value& body, std::string_view key) {
  // An absent member is no failure here: {} and {"client_id":null} both give an empty text, which
  // the state then has to judge. Only a body that ReadObject or ReadString refuses ends in a 400,
  // with their message.
  std::string out;
  auto read = json::ReadObject(
      body, {{key, [&](const json::Value& v) { return json::ReadString(v, key, out); }}});
  if (!read) {
    return std::unexpected(ApiFailure{400, "invalid_request", read.error().message()});
  }
  return out;
}

// The check results: an object that maps task codes to true or false.
Answer<std::map<std::string, bool>> Results(const json::Value& body) {
  // The member is kept as it came and its kind is tested after the reading, so that an absent or
  // null one is told "is required" and a list or a text gets the message about task codes.
  std::optional<json::Value> raw;
  auto read = json::ReadObject(body, {{"results", [&](const json::Value& v) -> ErrorOr<void> {
                                         raw = v;
                                         return {};
                                       }}});
  if (!read) {
    return std::unexpected(ApiFailure{400, "invalid_request", read.error().message()});
  }
  if (!raw || raw->is_null()) {
    return std::unexpected(ApiFailure{400, "invalid_request", "results is required"});
  }
  if (raw->kind() != json::Value::Kind::kObject) {
    return std::unexpected(ApiFailure{400, "invalid_request",
                                      "results must be an object of task codes and true or false"});
  }
  std::map<std::string, bool> out;
  // An empty object passes and gives an empty map. One value that is not a boolean refuses the
  // whole request, so a part of the results is never recorded. A code given twice keeps the value
  // met last, because the assignment overwrites.
  for (const auto& [code, passed] : raw->members()) {
    if (passed.kind() != json::Value::Kind::kBool) {
      return std::unexpected(
          ApiFailure{400, "invalid_request", Format("results[%q] must be true or false", {code})});
    }
    out[code] = passed.as_bool();
  }
  return out;
}

// The record's type picks the client::Encode overload at compile time, so a new kind of answer
// needs an overload there before Reply can send it.
template <class Record>
void SendRecord(Response& res, const Record& r) {
  json::Encoder enc;
  client::Encode(enc, r);
  SendJSON(res, 200, enc.Take());
}

// Sends the answer's record, or its failure.
template <class T>
void Reply(Response& res, const Answer<T>& answer) {
  if (!answer) {
    SendFailure(res, answer.error());
    return;
  }
  SendRecord(res, *answer);
}

// No bearer token is read here or in the next two handlers: their callers are still on the way to
// an access token, and prove themselves by what the body holds.
void StartDevice(ServiceState& state, const Request& req, Response& res) {
  auto body = JSONBody(req, EmptyBody::kRefuse);
  if (!body) {
    return SendFailure(res, body.error());
  }
  auto client_id = TextMember(*body, "client_id");
  if (!client_id) {
    return SendFailure(res, client_id.error());
  }
  Reply(res, state.StartDevice(*client_id));
}

void PollDeviceToken(ServiceState& state, const Request& req, Response& res) {
  auto body = JSONBody(req, EmptyBody::kRefuse);
  if (!body) {
    return SendFailure(res, body.error());
  }
  auto code = TextMember(*body, "device_code");
  if (!code) {
    return SendFailure(res, code.error());
  }
  Reply(res, state.PollDeviceToken(*code));
}

void Refresh(ServiceState& state, const Request& req, Response& res) {
  auto body = JSONBody(req, EmptyBody::kRefuse);
  if (!body) {
    return SendFailure(res, body.error());
  }
  auto token = TextMember(*body, "refresh_token");
  if (!token) {
    return SendFailure(res, token.error());
  }
  // The refresh answer has the same four members as the device token answer.
  Reply(res, state.Refresh(*token));
}

void Me(ServiceState& state, const Request& req, Response& res) {
  // A request without an Authorization header gets past this test with an empty token, since
  // BearerToken counts that as success. Turning it away is up to the state.
  auto token = BearerToken(req);
  if (!token) {
    return SendFailure(res, token.error());
  }
  Reply(res, state.Me(*token));
}

void StartLab(ServiceState& state, const Request& req, Response& res) {
  auto token = BearerToken(req);
  if (!token) {
    return SendFailure(res, token.error());
  }
  // Authenticate before looking at the body, so that an anonymous caller
  // learns nothing about the labs.
  if (auto me = state.Me(*token); !me) {
    return SendFailure(res, me.error());
  }
  auto body = JSONBody(req, EmptyBody::kRefuse);
  if (!body) {
    return SendFailure(res, body.error());
  }
  client::StartLabRequest start;
  // Decode fills `start` from the body; its message goes to the client as the reason of the 400.
  if (auto decoded = client::Decode(*body, start); !decoded) {
    return SendFailure(res, ApiFailure{400, "invalid_request", decoded.error().message()});
  }
  Reply(res, state.StartLab(*token, start));
}

void Checkers(ServiceState& state, const Request& req, Response& res) {
  auto token = BearerToken(req);
  if (!token) {
    return SendFailure(res, token.error());
  }
  // matches[1] is the lab's element of the path (matches[0] would be the whole path). Without an
  // "os" parameter the state gets an empty text.
  Reply(res, state.Checkers(*token, req.matches[1].str(), req.get_param_value("os")));
}

void RecordCheck(ServiceState& state, const Request& req, Response& res) {
  auto token = BearerToken(req);
  if (!token) {
    return SendFailure(res, token.error());
  }
  auto body = JSONBody(req, EmptyBody::kRefuse);
  if (!body) {
    return SendFailure(res, body.error());
  }
  auto results = Results(*body);
  if (!results) {
    return SendFailure(res, results.error());
  }
  Reply(res, state.RecordCheck(*token, req.matches[1].str(), *results));
}

void Submit(ServiceState& state, const Request& req, Response& res) {
  auto token = BearerToken(req);
  if (!token) {
    return SendFailure(res, token.error());
  }
  // The body's content is not used, so it may be left out, but one that is sent must still be a
  // JSON object.
  if (auto body = JSONBody(req, EmptyBody::kAllow); !body) {
    return SendFailure(res, body.error());
  }
  Reply(res, state.Submit(*token, req.matches[1].str()));
}

}  // namespace

void AddApiRoutes(httplib::Server& server, ServiceState& state) {
  // Gives the handlers the two-argument form that httplib calls. The inner closure holds the
  // function pointer by value and refers to the ServiceState itself, so it stays valid after
  // `bind` is gone.
  auto bind = [&state](void (*handler)(ServiceState&, const Request&, Response&)) {
    return [&state, handler](const Request& req, Response& res) { handler(state, req, res); };
  };
  server.Post("/auth/device/start", bind(StartDevice));
  server.Post("/auth/device/token", bind(PollDeviceToken));
  server.Post("/auth/refresh", bind(Refresh));
  server.Get("/me", bind(Me));
  server.Post("/labs/start", bind(StartLab));
  // The group takes one path element: "/labs/intro/checker" gives "intro", while
  // "/labs/a/b/checker" does not match.
  server.Get(R"(/labs/([^/]+)/checker)", bind(Checkers));
  server.Post(R"(/labs/([^/]+)/check)", bind(RecordCheck));
  server.Post(R"(/labs/([^/]+)/submit)", bind(Submit));
}

}  // namespace tarnwick::service
