/*
 * Runs an httplib server on a background thread and keeps a copy of each request for the test to
 * inspect. Both constructors go through Init(), which hooks the recording in and binds the port,
 * so the address is known before Start(). Handlers are registered in between, and Stop() ends the
 * thread. Server threads append to the records while the test reads them, so both sides take mu_,
 * and readers get copies.
 */
#include "support/http_server.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {

RecordedRequest RecordedRequest::From(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  r.path = req.path;
  r.body = req.body;
  for (const auto& [k, v] : req.headers) {
    r.headers.emplace(k, v);
  }
  return r;
}

// Returns an empty string both for a missing header and for an empty one; HasHeader() tells them
// apart. Of a repeated header it gives a single value.
std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
  Init();
}

TestServer::TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  Init();
}

namespace {
// The record made for the request this server thread is handling: the body is
// read only after routing starts, so it is filled in after the handler ran.
thread_local std::size_t current_record = 0;
}  // namespace

void TestServer::Init() {
  server_->set_keep_alive_max_count(1000);
  // Our client keeps connections open for the whole process; a short keep-alive
  // lets Stop() return quickly.
  server_->set_keep_alive_timeout(1);
  // Remembers an index, not a pointer, because requests from other connections may grow the vector
  // and move its elements. Returning Unhandled lets normal routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(RecordedRequest::From(req));
    current_record = requests_.size() - 1;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    if (current_record < requests_.size() && requests_[current_record].body.empty()) {
      requests_[current_record].body = req.body;
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "cannot bind a loopback port";
  }
}

TestServer::~TestServer() {
  Stop();
}

void TestServer::Reply(const std::string& method, const std::string& pattern, int status,
                       std::string body) {
  // Captures copies, since the handler runs long after Reply() has returned.
  auto handler = [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  };
  if (method == "GET") {
    server_->Get(pattern, handler);
  } else if (method == "POST") {
    server_->Post(pattern, handler);
  } else if (method == "PUT") {
    server_->Put(pattern, handler);
  } else if (method == "DELETE") {
    server_->Delete(pattern, handler);
  } else {
    ADD_FAILURE() << "unsupported method " << method;
  }
}

void TestServer::Start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens (bind_to_any_port); wait for the accept loop.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TestServer::Stop() {
  // Makes Stop() harmless before Start() and when repeated, as the destructor does after an
  // explicit call.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> TestServer::requests(const std::string& prefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    // Matches at position 0 only: "/labs" finds "/labs/start" but not "/v1/labs".
    if (r.target.rfind(prefix, 0) == 0) {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace tarnwick::testing
