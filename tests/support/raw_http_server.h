#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

// One request as a RawHttpServer read it: the request line's method and
// target, and the whole head (request line and header lines).
struct RawRequest {
  std::string method;
  std::string target;
  std::string head;
};

// What a RawHttpServer does on a connection once it has read a request.
struct RawReply {
  // Sent exactly as they are: status line, headers and as much of a body as
  // the test wants, faults included.
  std::string bytes;
  // After sending: close the connection (false), or keep it open and silent
  // until the server stops (true), as a stalled service would.
  bool hold = false;
};

// A loopback TCP server that speaks HTTP only as far as a test scripts it,
// for answers a real HTTP server would never send: bodies cut short, chunked
// bodies without their last chunk, stalls after the headers, or silence where
// a TLS handshake should be. Each connection is served on its own thread.
class RawHttpServer {
 public:
  using Handler = std::function<RawReply(const RawRequest&)>;

  enum class Family { kIPv4, kIPv6 };

  // Listens on 127.0.0.1 (or ::1) on a free port. With a handler, each
  // request on a connection is read and answered by it (one request per
  // connection when the reply closes it). Without one, connections are
  // accepted and then left silent until Stop: nothing is read or sent.
  explicit RawHttpServer(Handler handler, Family family = Family::kIPv4);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // False when the socket could not be set up (no IPv6 loopback, say).
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT" or "SCHEME://[::1]:PORT".
  std::string url(const std::string& scheme = "http") const;
  std::vector<RawRequest> requests() const;
  int connections() const { return connections_.load(); }

  // Closes every connection and ends the threads. Called by the destructor.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(std::intptr_t conn);
  void Hold();

  Handler handler_;
  Family family_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  std::vector<std::thread> threads_;
  std::vector<std::intptr_t> open_;
  std::vector<RawRequest> requests_;
};

}  // namespace tarnwick::testing
