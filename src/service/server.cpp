#include "service/server.h"

#include "base/format.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/listen_socket.h"
#include "service/http_util.h"
#include "service/routes.h"

namespace tarnwick::service {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Every request body of the API is a few hundred bytes.
constexpr std::size_t kMaxBody = 1 << 20;

// The code of an error envelope in `body`, or empty.
std::string EnvelopeCode(const std::string& body) {
  auto v = json::Parse(body);
  if (!v) {
    return {};
  }
  std::string code;
  (void)json::ReadObject(*v, {{"error", [&](const json::Value& e) {
                                 return json::ReadObject(e, {{"code", [&](const json::Value& c) {
                                                                return json::ReadString(c, "code",
                                                                                        code);
                                                              }}});
                               }}});
  return code;
}

}  // namespace

ErrorOr<std::unique_ptr<LabService>> LabService::Bind(ServiceSettings settings,
                                                      std::vector<LabDefinition> labs, int port,
                                                      Writer& log, Clock clock) {
  std::unique_ptr<LabService> svc(new LabService(log));
  // httplib's default options share the port with any other listener on it
  // (SO_REUSEPORT): a second service would silently take half the requests.
  svc->server_.set_socket_options(
      [](socket_t sock) { platform::SetListenSocketOptions(static_cast<std::intptr_t>(sock)); });
  int bound = port;
  if (port == 0) {
    bound = svc->server_.bind_to_any_port(kLoopback);
  } else if (!svc->server_.bind_to_port(kLoopback, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    return Fail(Errorf("cannot listen on %s:%d (is the port in use?)", {kLoopback, port}));
  }
  svc->port_ = bound;
  settings.base_url = Format("http://%s:%d", {kLoopback, bound});
  LabService* self = svc.get();
  TW_ASSIGN_OR_RETURN(svc->state_,
                      ServiceState::Create(std::move(settings), std::move(labs), std::move(clock),
                                           [self](const std::string& line) { self->Note(line); }));

  httplib::Server& s = svc->server_;
  s.set_payload_max_length(kMaxBody);
  AddApiRoutes(s, *svc->state_);
  AddDevicePage(s, *svc->state_);
  // Unknown paths and httplib's own refusals get the error envelope too.
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        if (res.status == 404) {
          SendFailure(res, {404, "not_found", "no such endpoint: " + req.method + " " + req.path});
        } else if (res.status == 413) {
          SendFailure(res, {413, "payload_too_large", "the request body is too large"});
        } else {
          SendFailure(res, {res.status, "bad_request", "the request could not be handled"});
        }
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        SendFailure(res, {500, "server_error", "the service failed to answer this request"});
      });
  s.set_logger(
      [self](const httplib::Request& req, const httplib::Response& res) { self->Log(req, res); });
  return svc;
}

LabService::~LabService() {
  Stop();
}

void LabService::Log(const httplib::Request& req, const httplib::Response& res) {
  std::string line = FormatRFC3339(Time::Now().UTC()) + " " + req.remote_addr + " " + req.method +
                     " " + req.path + " " + std::to_string(res.status);
  if (res.status >= 400) {
    if (std::string code = EnvelopeCode(res.body); !code.empty()) {
      line += " " + code;
    }
  }
  line += "\n";
  std::lock_guard lock(log_mu_);
  log_->Write(line);
}

void LabService::Note(const std::string& text) {
  std::string line = FormatRFC3339(Time::Now().UTC()) + " " + text + "\n";
  std::lock_guard lock(log_mu_);
  log_->Write(line);
}

ErrorOr<void> LabService::Serve() {
  if (!server_.listen_after_bind()) {
    return Fail("the service stopped listening");
  }
  return {};
}

void LabService::Start() {
  thread_ = std::thread([this] {
    (void)server_.listen_after_bind();
    loop_ended_ = true;
  });
  // Requests may be sent as soon as Start returns: the socket is already
  // bound and listening, so they wait in its queue until the loop runs.
}

void LabService::Stop() {
  if (thread_.joinable()) {
    // httplib's stop() does nothing until the loop is running, so a stop
    // right after Start() waits for the loop to begin.
    while (!server_.is_running() && !loop_ended_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
    thread_.join();
    return;
  }
  server_.stop();
}

}  // namespace tarnwick::service
