#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "client/client.h"
#include "support/http_server.h"

namespace tarnwick::client::testing {

using tarnwick::testing::RecordedRequest;
using tarnwick::testing::TestServer;
using tarnwick::testing::TlsTestServer;

// A context generous enough that only a fault makes a loopback request hit it.
inline Context TestContext() {
  return Context::WithDeadlineIn(std::chrono::seconds(20));
}

inline Client MustNew(const std::string& url, ClientOptions options = {}) {
  auto c = Client::New(url, options);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
  return c ? *c : Client::New("http://127.0.0.1:1", options).value();
}

// The names (lower case) of the request headers that our code chose: what
// the HTTP stack adds by itself (Host, Accept, Content-Length) and what the
// test server adds for its own bookkeeping are left out.
inline std::set<std::string> OurHeaders(const RecordedRequest& r) {
  static const std::set<std::string> kIgnored = {"host",        "accept",      "content-length",
                                                 "remote_addr", "remote_port", "local_addr",
                                                 "local_port",  "user-agent",  "connection"};
  std::set<std::string> names;
  for (const auto& [k, v] : r.headers) {
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (kIgnored.count(lower) == 0) {
      names.insert(lower);
    }
  }
  return names;
}

// Records requests from inside route handlers, where the body has been read
// (the server's own record is taken before that), and answers them.
class Capture {
 public:
  // A handler that records the request and answers `status` with `body`.
  httplib::Server::Handler Reply(int status, std::string body) {
    return [this, status, body](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = status;
      if (!body.empty()) {
        res.set_content(body, "application/json");
      }
    };
  }

  void Record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(RecordedRequest::From(req));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// Starts `server` so that it closes a kept-alive connection after a short
// idle time: stopping a server waits for its idle connections, and our
// client keeps its connections open for the rest of the process.
inline void StartQuick(TestServer& server) {
  server.server().set_keep_alive_timeout(0);
  server.Start();
}

// Holds server handlers back until opened; opened at the latest when it goes
// away, so that a server can always be stopped.
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace tarnwick::client::testing
