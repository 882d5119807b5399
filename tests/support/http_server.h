#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

// One request as it arrived at a TestServer.
struct RecordedRequest {
  std::string method;
  std::string target;  // path with the query, as sent
  std::string path;    // decoded path without the query
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;

  // The request as httplib hands it to a handler.
  static RecordedRequest From(const httplib::Request& req);

  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string Header(const std::string& name) const;
};

// A real HTTP server on 127.0.0.1 with a free port, run on a background
// thread, that records every request before it is routed. Register handlers
// on server() (or with Reply) before Start().
class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Answers `method` requests to the regex `pattern` with `status` and `body`
  // (Content-Type application/json).
  void Reply(const std::string& method, const std::string& pattern, int status, std::string body);
  void Start();
  void Stop();

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;
  // Requests whose target starts with `prefix`.
  std::vector<RecordedRequest> requests(const std::string& prefix) const;

 protected:
  explicit TestServer(std::unique_ptr<httplib::Server> server);

 private:
  void Init();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// The same over TLS with a freshly made self-signed certificate for
// "localhost" and 127.0.0.1. Not available in Windows builds (see
// TlsTestServerAvailable).
class TlsTestServer : public TestServer {
 public:
  TlsTestServer();
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port()); }
};

// False where this build's test server cannot speak TLS (Windows builds,
// whose test server has no TLS library); tests of TLS then skip.
bool TlsTestServerAvailable();

}  // namespace tarnwick::testing
