#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::testing {

// One accepted connection of a RawServer, as its handler sees it.
class RawConnection {
 public:
  RawConnection(std::intptr_t socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}

  // Reads one request: its head up to the blank line and as many body bytes
  // as its Content-Length says. Empty when the peer closed first.
  std::string ReadRequest();
  // Sends all of `bytes`; false once the peer is gone or the server stops.
  bool Send(std::string_view bytes);
  // Waits `d`; false when the server began to stop meanwhile.
  bool Sleep(std::chrono::milliseconds d) const;
  // Waits until the server stops or the peer closes the connection.
  void HoldUntilClosed() const;
  bool stopping() const { return stopping_.load(); }

 private:
  std::intptr_t socket_;
  const std::atomic<bool>& stopping_;
};

// A TCP server on 127.0.0.1 for answers that no HTTP library would give:
// each connection is handed to `handler` on a thread of its own and closed
// when the handler returns. Going out of scope stops the server and cuts
// every connection still open.
class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop();

  Handler handler_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::list<std::intptr_t> open_;
  std::list<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tarnwick::testing
