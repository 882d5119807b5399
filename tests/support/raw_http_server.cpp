/*
 * A small HTTP server on bare sockets, for tests that need control over the exact bytes of an
 * answer and over when the connection ends. The constructor binds a loopback port and starts the
 * accept loop, which gives each connection its own thread. That thread reads one request, records
 * it, sends what handler_ returns, and then closes its sending side or holds the connection open.
 * mu_ guards the records, the open sockets and the thread list. Sockets are closed only in Stop(),
 * after their threads have ended.
 */
#include "support/raw_http_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace tarnwick::testing {
namespace {

#if defined(_WIN32)
constexpr int kSendFlags = 0;
using Socket = SOCKET;
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
void CloseSocket(std::intptr_t s) {
  ::closesocket(static_cast<Socket>(s));
}
bool InitSockets() {
  // The static makes the start-up call run once, however many servers are created.
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
#else
// A client that hangs up mid-answer must not end the test with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
using Socket = int;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
void CloseSocket(std::intptr_t s) {
  ::close(static_cast<Socket>(s));
}
bool InitSockets() {
  return true;
}
#endif

Socket AsSocket(std::intptr_t s) {
  return static_cast<Socket>(s);
}

bool SendAll(std::intptr_t s, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may accept only part of the data, hence the loop. The cap of 1048576 bytes keeps the
    // length within an int.
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    auto sent = ::send(AsSocket(s), bytes.data(), chunk, kSendFlags);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The value of the Content-Length header in `head`, 0 when absent or unreadable.
std::size_t ContentLength(const std::string& head) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a line, so "x-content-length:" is not
  // taken. The whole pattern is 17 characters long, which is the offset used below.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    return 0;
  }
  std::size_t start = lower.find_first_not_of(' ', at + 17);
  std::size_t n = 0;
  if (start != std::string::npos) {
    std::from_chars(lower.data() + start, lower.data() + lower.size(), n);
  }
  return n;
}

}  // namespace

RawHttpServer::RawHttpServer(Handler handler, Family family)
    : handler_(std::move(handler)), family_(family) {
  if (!InitSockets()) {
    return;
  }
  int domain = family == Family::kIPv6 ? AF_INET6 : AF_INET;
  Socket s = ::socket(domain, SOCK_STREAM, 0);
#if defined(_WIN32)
  if (s == INVALID_SOCKET) {
    return;
  }
#else
  if (s < 0) {
    return;
  }
#endif
  listener_ = static_cast<std::intptr_t>(s);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == Family::kIPv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(sockaddr_in);
  }
  // The port in the zeroed address is 0, which asks the system for a free one; getsockname() then
  // reads back its choice. On failure listener_ becomes -1, which tells Stop() that there is no
  // thread to join.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSocket(listener_);
    listener_ = -1;
    return;
  }
  port_ = family == Family::kIPv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
  Stop();
}

std::string RawHttpServer::url(const std::string& scheme) const {
  // An IPv6 address needs brackets in a URL to keep its colons apart from the port's.
  std::string host = family_ == Family::kIPv6 ? "[::1]" : "127.0.0.1";
  return scheme + "://" + host + ":" + std::to_string(port_);
}

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void RawHttpServer::AcceptLoop() {
  for (;;) {
    Socket c = ::accept(AsSocket(listener_), nullptr, nullptr);
    // Tested before the socket is used, because the connection that ends the wait may be the one
    // Stop() makes.
    if (stopping_) {
#if defined(_WIN32)
      if (c != INVALID_SOCKET) {
        CloseSocket(static_cast<std::intptr_t>(c));
      }
#else
      if (c >= 0) {
        CloseSocket(c);
      }
#endif
      return;
    }
#if defined(_WIN32)
    if (c == INVALID_SOCKET) {
      continue;
    }
#else
    if (c < 0) {
      continue;
    }
#endif
    ++connections_;
    auto conn = static_cast<std::intptr_t>(c);
    // The socket and its thread are added under one lock, so Stop() finds both.
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(conn);
    threads_.emplace_back([this, conn] { Serve(conn); });
  }
}

void RawHttpServer::Hold() {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before waiting, so a connection that gets here after Stop() has begun
  // returns at once.
  stopped_cv_.wait(lock, [this] { return stopping_.load(); });
}

void RawHttpServer::Serve(std::intptr_t conn) {
  // Without a handler the connection is accepted but never read or answered, like a server that
  // hangs.
  if (!handler_) {
    Hold();
    return;
  }
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // Read one request: the head, then a body of its Content-Length.
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      auto n = ::recv(AsSocket(conn), chunk, sizeof chunk, 0);
      if (n <= 0) {
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    RawRequest req;
    // Keeps the line break of the last header but not the blank line after it.
    req.head = buffer.substr(0, head_end + 2);
    std::size_t sp1 = req.head.find(' ');
    std::size_t sp2 = req.head.find(' ', sp1 + 1);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4. A
    // line without two spaces leaves method and target empty.
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      req.method = req.head.substr(0, sp1);
      req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // A head ending at 100 with a Content-Length of 5 gives 109: the 4 bytes of the blank line,
    // then the body. Part of the body may already be in the buffer.
    std::size_t total = head_end + 4 + ContentLength(req.head);
    while (buffer.size() < total) {
      auto n = ::recv(AsSocket(conn), chunk, sizeof chunk, 0);
      if (n <= 0) {
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, total);
    {
      // The lock is released before the handler runs, so a handler may call requests() or take its
      // time.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    RawReply reply = handler_(req);
    if (!SendAll(conn, reply.bytes)) {
      return;
    }
    if (reply.hold) {
      Hold();
      return;
    }
    // Closing: tell the client the answer is over, then let it go. The
    // request was read whole, so closing sends no reset over our bytes.
    ::shutdown(AsSocket(conn), kShutWrite);
    return;
  }
}

void RawHttpServer::Stop() {
  // The exchange lets only the first call through, so the destructor can follow an explicit
  // Stop().
  if (listener_ < 0 || stopping_.exchange(true)) {
    return;
  }
  {
    // stopping_ is set without the lock, so taking it here closes a gap: a Hold() that has just
    // seen false is waiting by now and gets the wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    stopped_cv_.notify_all();
  }
  // Wake the accept loop with a connection of our own.
  int domain = family_ == Family::kIPv6 ? AF_INET6 : AF_INET;
  Socket waker = ::socket(domain, SOCK_STREAM, 0);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family_ == Family::kIPv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(static_cast<std::uint16_t>(port_));
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(static_cast<std::uint16_t>(port_));
    len = sizeof(sockaddr_in);
  }
  ::connect(waker, reinterpret_cast<sockaddr*>(&addr), len);
  // Joined first, so no connection or thread can be added while the rest is taken down.
  accept_thread_.join();
  CloseSocket(static_cast<std::intptr_t>(waker));
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Wake handlers blocked in recv; they close nothing themselves.
    for (std::intptr_t c : open_) {
      ::shutdown(AsSocket(c), kShutBoth);
    }
    // Taken out and joined without the lock, because the threads need mu_ themselves to record a
    // request or to leave Hold().
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    t.join();
  }
  // Closed only now: an earlier close could let the system reuse the number while a thread still
  // used it.
  for (std::intptr_t c : open_) {
    CloseSocket(c);
  }
  CloseSocket(listener_);
}

}  // namespace tarnwick::testing
