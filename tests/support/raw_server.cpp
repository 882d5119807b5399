/*
 * Serves a scripted callback over a loopback TCP listener, one thread per accepted connection. The
 * accept thread records each socket and starts a worker, which runs the callback on a
 * RawConnection and then closes the socket. Waits are cut into short slices so that the threads
 * notice the shared stop flag. Teardown depends on its order: set the flag, join the accept
 * thread, shut down open sockets, join the workers, close the listener.
 */
#include "support/raw_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarnwick::testing {
namespace {

#ifdef _WIN32
using Sock = SOCKET;
constexpr int kSendFlags = 0;
void CloseSock(std::intptr_t s) {
  ::closesocket(static_cast<Sock>(s));
}
void ShutdownSock(std::intptr_t s) {
  ::shutdown(static_cast<Sock>(s), SD_BOTH);
}
void InitSockets() {
  // The initialiser of a local static runs once, however many servers are made, so Winsock is
  // started once per process.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)ready;
}
#else
using Sock = int;
// Without this flag, sending to a peer that has closed raises SIGPIPE, which by default ends the
// whole test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
void CloseSock(std::intptr_t s) {
  ::close(static_cast<Sock>(s));
}
void ShutdownSock(std::intptr_t s) {
  ::shutdown(static_cast<Sock>(s), SHUT_RDWR);
}
void InitSockets() {}
#endif

// True when `s` can be read (or accepted from) within `ms`.
bool Readable(std::intptr_t s, int ms) {
  // select overwrites the set and may change the timeout, so both are built anew on each call; 50
  // ms becomes tv_sec 0 and tv_usec 50000.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<Sock>(s), &set);
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// True when `s` can take more bytes within `ms`.
bool Writable(std::intptr_t s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<Sock>(s), &set);
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return ::select(static_cast<int>(s) + 1, nullptr, &set, nullptr, &tv) > 0;
}

}  // namespace

std::string RawConnection::ReadRequest() {
  std::string in;
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  while (!stopping()) {
    // With head_end 40 and a Content-Length of 5, the request is complete at 49 bytes, the blank
    // line taking four. Without that header, want stays 0 and the head alone is enough.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + want) {
      return in;
    }
    if (!Readable(socket_, 50)) {
      continue;
    }
    char buf[4096];
    auto n = ::recv(static_cast<Sock>(socket_), buf, sizeof buf, 0);
    if (n <= 0) {
      return in;
    }
    in.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, head_end);
      for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        // The match includes the line break before the header name, so 17 characters on is just
        // past the colon.
        want = static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
      }
    }
  }
  return in;
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty() && !stopping()) {
    // Small pieces, each sent only once there is room: a send never blocks
    // the server from stopping.
    if (!Writable(socket_, 50)) {
      continue;
    }
    auto n = ::send(static_cast<Sock>(socket_), bytes.data(),
                    static_cast<int>(std::min<std::size_t>(bytes.size(), 64 * 1024)), kSendFlags);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return bytes.empty();
}

bool RawConnection::Sleep(std::chrono::milliseconds d) const {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stopping();
}

void RawConnection::HoldUntilClosed() const {
  while (!stopping()) {
    // Arriving bytes are read and dropped, because the end of the stream only shows after them.
    if (Readable(socket_, 50)) {
      char buf[512];
      if (::recv(static_cast<Sock>(socket_), buf, sizeof buf, 0) <= 0) {
        return;
      }
    }
  }
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  InitSockets();
  Sock s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the system choose, and getsockname writes its choice into addr. On failure no
  // thread starts and port() stays 0.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on a loopback port";
    CloseSock(static_cast<std::intptr_t>(s));
    return;
  }
  listener_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  {
    // Shutdown wakes a worker waiting on its socket but leaves the closing to that worker. The
    // lock ends before the joins, since each worker needs it to finish.
    std::lock_guard<std::mutex> lock(mu_);
    for (std::intptr_t c : open_) {
      ShutdownSock(c);
    }
  }
  for (std::thread& t : workers_) {
    t.join();
  }
  if (listener_ != -1) {
    CloseSock(listener_);
  }
}

void RawServer::AcceptLoop() {
  while (!stopping_) {
    if (!Readable(listener_, 50)) {
      continue;
    }
    Sock c = ::accept(static_cast<Sock>(listener_), nullptr, nullptr);
#ifdef _WIN32
    if (c == INVALID_SOCKET) {
      continue;
    }
#else
    if (c < 0) {
      continue;
    }
#endif
    ++accepted_;
    auto conn = static_cast<std::intptr_t>(c);
    // Held until the worker is stored, so even a handler that returns at once cannot remove its
    // socket before it is listed.
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(conn);
    workers_.emplace_back([this, conn] {
      RawConnection rc(conn, stopping_);
      handler_(rc);
      // Removing and closing under one lock keeps the destructor from shutting down a descriptor
      // number already reused.
      std::lock_guard<std::mutex> inner(mu_);
      open_.remove(conn);
      CloseSock(conn);
    });
  }
}

}  // namespace tarnwick::testing
