/*
 * Implements a small HTTP/1.1 server and a one-shot client on blocking Winsock sockets. The server
 * binds first, then accepts in the caller's thread and gives each connection a thread of its own.
 * That thread reads a request, dispatches it to the pre-routing hook or the first matching route,
 * lets the error and post-routing handlers change the response, and sends it, over and over until
 * the connection closes. Routes, handlers and limits are read without a lock, so set them before
 * listening. Stopping closes the listener, shuts down the connections and joins their threads.
 */
#include "httplib.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace httplib {

// Gives the multimap a strict order in which Content-Type and content-type are equivalent, so
// lookups, counts and erases ignore case. The casts to unsigned char are needed because
// std::tolower is undefined for negative char values.
bool detail::ci::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

namespace {

// Returns the value numbered id, from 0, among headers of the same name, counting id down while
// walking the equal range. With two values, id 1 skips the first and returns the second; id 2 runs
// off the range and gives an empty string, which looks the same as an empty header.
std::string HeaderValue(const Headers& h, const std::string& key, std::size_t id) {
  auto range = h.equal_range(key);
  for (auto it = range.first; it != range.second; ++it, --id) {
    if (id == 0) {
      return it->second;
    }
  }
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Undoes percent encoding in one pass: %2F becomes 2 * 16 + 15 = 47, a slash. Decoded output is
// not looked at again, so %2541 gives %41 and not A.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string. A percent sign cut short at the end, or followed by
    // something other than two hex digits, is kept as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // The test looks at the raw character, so an encoded plus (%2B) stays a plus even where a bare
    // one means a space.
    out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

// Statuses not listed get a generic phrase, which does no harm to Client::Send, as it reads just
// the number.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 428:
      return "Precondition Required";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

struct Route {
  std::string method;
  std::regex pattern;
  Server::Handler handler;
};

// Keeps Winsock started for as long as the object lives. WSAStartup and WSACleanup are counted per
// process, so a Server and any number of client calls can each hold one.
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { ::WSACleanup(); }
};

}  // namespace

bool Request::has_header(const std::string& key) const {
  return headers.count(key) > 0;
}
std::string Request::get_header_value(const std::string& key, std::size_t id) const {
  return HeaderValue(headers, key, id);
}
std::size_t Request::get_header_value_count(const std::string& key) const {
  return headers.count(key);
}
bool Request::has_param(const std::string& key) const {
  return params.count(key) > 0;
}
// Picks among repeated parameters as HeaderValue does among headers, but parameter names are
// compared with case.
std::string Request::get_param_value(const std::string& key, std::size_t id) const {
  auto range = params.equal_range(key);
  for (auto it = range.first; it != range.second; ++it, --id) {
    if (id == 0) {
      return it->second;
    }
  }
  return {};
}

bool Response::has_header(const std::string& key) const {
  return headers.count(key) > 0;
}
std::string Response::get_header_value(const std::string& key, std::size_t id) const {
  return HeaderValue(headers, key, id);
}
// Drops the header silently when its name or value holds a line break, since Serve writes both as
// they are and a break would start a new header line. It adds rather than replaces: a second call
// with the same name sends both.
void Response::set_header(const std::string& key, const std::string& val) {
  if (key.find_first_of("\r\n") == std::string::npos &&
      val.find_first_of("\r\n") == std::string::npos) {
    headers.emplace(key, val);
  }
}
void Response::set_redirect(const std::string& url, int stat) {
  set_header("Location", url);
  // A status outside 300 to 399 falls back to 302.
  status = (stat >= 300 && stat < 400) ? stat : 302;
}
void Response::set_content(const char* s, std::size_t n, const std::string& content_type) {
  body.assign(s, n);
  // Headers is a multimap, so without the erase a second call would send two Content-Type lines.
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
}
void Response::set_content(const std::string& s, const std::string& content_type) {
  set_content(s.data(), s.size(), content_type);
}

// The provider has to write exactly length bytes over its calls, because Serve announces that
// number before the first call and stops asking once it is reached.
void Response::set_content_provider(std::size_t length, const std::string& content_type,
                                    ContentProvider provider,
                                    ContentProviderResourceReleaser releaser) {
  headers.erase("Content-Type");
  set_header("Content-Type", content_type);
  content_length_ = length;
  content_provider_ = std::move(provider);
  content_provider_releaser_ = std::move(releaser);
}

// State shared by the accepting thread, the connection threads and whoever calls stop(). The two
// atomics are read without the mutex, which guards connections. winsock comes first so that it is
// destroyed last.
struct Server::Impl {
  WinsockUser winsock;
  std::vector<Route> routes;
  HandlerWithResponse pre_routing;
  Handler post_routing;
  Handler error_handler;
  std::size_t keep_alive_max = 5;
  DWORD read_timeout_ms = 5000;
  DWORD keep_alive_timeout_ms = 5000;
  std::atomic<SOCKET> listener{INVALID_SOCKET};
  std::atomic<bool> running{false};
  std::mutex mu;
  std::list<std::pair<SOCKET, std::thread>> connections;

  void Serve(SOCKET s);
  bool ReadRequest(SOCKET s, std::string& buffered, Request& req);
  void Dispatch(Request& req, Response& res);
};

namespace {

// send may take fewer bytes than offered, so the sent part is cut off and the rest tried again.
// The cap of 1 MiB per call also keeps the size within an int.
bool SendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    int n =
        ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `buffered` holds at least `want` bytes; false on end or error.
bool Fill(SOCKET s, std::string& buffered, std::size_t want) {
  char buf[16384];
  while (buffered.size() < want) {
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      return false;
    }
    buffered.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one CRLF-terminated line (without the CRLF).
bool ReadLine(SOCKET s, std::string& buffered, std::string& line) {
  std::size_t pos;
  while ((pos = buffered.find("\r\n")) == std::string::npos) {
    // Asking for one byte more than is there forces at least one further recv. A line still
    // without its end after more than 1 MiB is given up.
    if (buffered.size() > (1 << 20) || !Fill(s, buffered, buffered.size() + 1)) {
      return false;
    }
  }
  line = buffered.substr(0, pos);
  buffered.erase(0, pos + 2);
  return true;
}

}  // namespace

// Parses one request and leaves any bytes after it in buffered, where the next call on the same
// connection finds them. On false, Serve ends the connection without an answer.
bool Server::Impl::ReadRequest(SOCKET s, std::string& buffered, Request& req) {
  std::string line;
  if (!ReadLine(s, buffered, line)) {
    return false;
  }
  // The target is what lies between the first and the last space, so spaces inside it survive. A
  // line with one space has sp1 equal to sp2 and is refused, as it lacks a version.
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    return false;
  }
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  for (;;) {
    if (!ReadLine(s, buffered, line)) {
      return false;
    }
    if (line.empty()) {
      break;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string value = line.substr(colon + 1);
    std::size_t b = value.find_first_not_of(" \t");
    std::size_t e = value.find_last_not_of(" \t");
    // Trims blanks on both sides: for " text/plain " b is 1 and e is 10, which keeps 10
    // characters. A value of blanks alone has no b and becomes empty.
    value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
    req.headers.emplace(line.substr(0, colon), value);
  }
  std::size_t q = req.target.find('?');
  // Without a query q is npos and the whole target is the path. A plus stays a plus here, unlike
  // in the query.
  req.path = Decode(std::string_view(req.target).substr(0, q), false);
  if (q != std::string::npos) {
    std::string_view query = std::string_view(req.target).substr(q + 1);
    // Splits before decoding, so that encoded separators stay inside their value: a=1&b=x%26y
    // gives a as 1 and b as x&y. A name without an equals sign gets an empty value.
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view kv = query.substr(0, amp);
      std::size_t eq = kv.find('=');
      req.params.emplace(Decode(kv.substr(0, eq), true), eq == std::string_view::npos
                                                             ? std::string()
                                                             : Decode(kv.substr(eq + 1), true));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  // Chunked encoding is checked first and wins over a Content-Length sent with it.
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
    for (;;) {
      if (!ReadLine(s, buffered, line)) {
        return false;
      }
      // The size is hexadecimal, and parsing stops at the first other character, so an extension
      // after a semicolon is ignored.
      std::size_t size = std::stoul(line.empty() ? std::string("0") : line, nullptr, 16);
      if (size == 0) {
        // Trailer lines after the last chunk are read and dropped; left in the buffer, they would
        // be taken for the next request.
        while (ReadLine(s, buffered, line) && !line.empty()) {
        }
        break;
      }
      // The extra 2 bytes are the CRLF that ends the chunk. For size 1a, 28 bytes must be
      // buffered: 26 go to the body and all 28 are erased.
      if (!Fill(s, buffered, size + 2)) {
        return false;
      }
      req.body.append(buffered, 0, size);
      buffered.erase(0, size + 2);
    }
  } else if (req.has_header("Content-Length")) {
    std::size_t length = std::stoul(req.get_header_value("Content-Length"));
    if (!Fill(s, buffered, length)) {
      return false;
    }
    req.body = buffered.substr(0, length);
    buffered.erase(0, length);
  }
  return true;
}

void Server::Impl::Dispatch(Request& req, Response& res) {
  if (pre_routing && pre_routing(req, res) == HandlerResponse::Handled) {
    if (res.status == -1) {
      res.status = 200;
    }
    return;
  }
  for (const auto& route : routes) {
    if (route.method == req.method && std::regex_match(req.path, req.matches, route.pattern)) {
      route.handler(req, res);
      if (res.status == -1) {
        res.status = 200;
      }
      return;
    }
  }
  // No body is set here; Serve passes the 404 on to the error handler, if there is one.
  res.status = 404;
}

void Server::Impl::Serve(SOCKET s) {
  // An idle kept-alive connection is given up after the keep-alive time, so
  // that stop() never waits longer for its thread.
  DWORD timeout = std::min(read_timeout_ms, keep_alive_timeout_ms);
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  // Lives as long as the connection, not the request, because bytes of the next request may arrive
  // with this one.
  std::string buffered;
  for (std::size_t served = 0; running; ++served) {
    Request req;
    if (!ReadRequest(s, buffered, req)) {
      break;
    }
    Response res;
    res.version = "HTTP/1.1";
    Dispatch(req, res);
    // Both handlers run before the head is built, so they can still change the status, headers and
    // body.
    if (res.status >= 400 && error_handler) {
      error_handler(req, res);
    }
    if (post_routing) {
      post_routing(req, res);
    }
    // With a limit of 5, the fifth request has served at 4, and 4 + 1 reaches the limit, so its
    // answer announces the close.
    bool close =
        served + 1 >= keep_alive_max || IEquals(req.get_header_value("Connection"), "close");
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) {
      // Both headers are worked out below; copies set by a handler would go out twice or
      // contradict them.
      if (!IEquals(k, "Content-Length") && !IEquals(k, "Connection")) {
        head += k + ": " + v + "\r\n";
      }
    }
    bool no_body =
        res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    if (!no_body) {
      // An answer to HEAD still states the size of res.body, though the body itself is not sent.
      std::size_t length = res.content_provider_ ? res.content_length_ : res.body.size();
      head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    if (!SendAll(s, head)) {
      break;
    }
    if (res.content_provider_) {
      std::size_t offset = 0;
      bool ok = true;
      DataSink sink;
      // ok and offset are captured by reference, so the sink is valid just during this loop. After
      // one failed send, later writes do nothing but return false.
      sink.write = [&](const char* data, std::size_t n) {
        ok = ok && SendAll(s, std::string_view(data, n));
        offset += n;
        return ok;
      };
      sink.done = [] {};
      sink.is_writable = [&] { return ok; };
      // The provider is called again from the new offset until all is written. It must write
      // something or return false, since an empty success is repeated from the same offset.
      while (ok && offset < res.content_length_) {
        if (!res.content_provider_(offset, res.content_length_ - offset, sink)) {
          ok = false;
        }
      }
      if (res.content_provider_releaser_) {
        res.content_provider_releaser_(ok);
      }
      // The head promised a length that was not delivered, so the connection cannot carry another
      // answer.
      if (!ok) {
        break;  // the answer ends where it stands
      }
    } else if (!no_body && req.method != "HEAD" && !SendAll(s, res.body)) {
      break;
    }
    if (close) {
      break;
    }
  }
  ::shutdown(s, SD_BOTH);
}

Server::Server() : impl_(std::make_unique<Impl>()) {}
Server::~Server() {
  // Joins the connection threads before impl_ goes, as they use it through a plain pointer. stop()
  // does not wait for listen_after_bind(), which must have returned by then.
  stop();
}

// The pattern is compiled here, so a malformed one throws std::regex_error at registration and not
// during a request.
Server& Server::Get(const std::string& p, Handler h) {
  impl_->routes.push_back({"GET", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::Post(const std::string& p, Handler h) {
  impl_->routes.push_back({"POST", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::Put(const std::string& p, Handler h) {
  impl_->routes.push_back({"PUT", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::Patch(const std::string& p, Handler h) {
  impl_->routes.push_back({"PATCH", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::Delete(const std::string& p, Handler h) {
  impl_->routes.push_back({"DELETE", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::Options(const std::string& p, Handler h) {
  impl_->routes.push_back({"OPTIONS", std::regex(p), std::move(h)});
  return *this;
}
Server& Server::set_pre_routing_handler(HandlerWithResponse h) {
  impl_->pre_routing = std::move(h);
  return *this;
}
Server& Server::set_post_routing_handler(Handler h) {
  impl_->post_routing = std::move(h);
  return *this;
}
Server& Server::set_error_handler(Handler h) {
  impl_->error_handler = std::move(h);
  return *this;
}
Server& Server::set_keep_alive_max_count(std::size_t count) {
  impl_->keep_alive_max = count;
  return *this;
}
Server& Server::set_keep_alive_timeout(std::time_t) {
  return *this;
}
Server& Server::set_read_timeout(std::time_t sec, std::time_t usec) {
  // SO_RCVTIMEO takes milliseconds on Windows: 2 s and 500000 us give 2500. Parts below a
  // millisecond are dropped.
  impl_->read_timeout_ms = static_cast<DWORD>(sec * 1000 + usec / 1000);
  return *this;
}
Server& Server::set_write_timeout(std::time_t, std::time_t) {
  return *this;
}

bool Server::bind_to_port(const std::string& host, int port, int) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    return false;
  }
  // Exclusive use: no other socket may take over this port while we hold it.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  // inet_pton resolves no names, so host must be localhost or a dotted IPv4 address.
  if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    ::closesocket(s);
    return false;
  }
  // Stored only once the socket listens, so a valid listener means that listen_after_bind() may
  // accept on it.
  impl_->listener = s;
  return true;
}

int Server::bind_to_any_port(const std::string& host, int flags) {
  if (!bind_to_port(host, 0, flags)) {
    return -1;
  }
  // Port 0 let the system choose a free port; getsockname tells which one.
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  return ntohs(addr.sin_port);
}

// Blocks the caller until stop() or a failed accept, then returns true. It returns false at once
// when nothing was bound.
bool Server::listen_after_bind() {
  SOCKET l = impl_->listener;
  if (l == INVALID_SOCKET) {
    return false;
  }
  impl_->running = true;
  while (impl_->running) {
    sockaddr_in peer{};
    int len = sizeof peer;
    SOCKET c = ::accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
    if (c == INVALID_SOCKET) {
      break;  // stop() closed the listener
    }
    // stop() clears running before it takes this lock. A connection accepted meanwhile is
    // therefore either in the list when stop() swaps it out, or sees running as false here and is
    // closed.
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->running) {
      ::closesocket(c);
      break;
    }
    impl_->connections.emplace_back(c, std::thread());
    impl_->connections.back().second = std::thread([impl = impl_.get(), c] { impl->Serve(c); });
  }
  impl_->running = false;
  return true;
}

bool Server::listen(const std::string& host, int port, int flags) {
  return bind_to_port(host, port, flags) && listen_after_bind();
}

bool Server::is_running() const {
  return impl_->running;
}

// May be called again or before listening, as each step then finds nothing to do. It must not be
// called from a handler, because the thread would join itself.
void Server::stop() {
  impl_->running = false;
  // The exchange lets just one caller close the listener, which wakes the blocked accept.
  SOCKET l = impl_->listener.exchange(INVALID_SOCKET);
  if (l != INVALID_SOCKET) {
    ::closesocket(l);
  }
  std::list<std::pair<SOCKET, std::thread>> connections;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The list is taken out under the lock but joined outside it, so that the accept loop is not
    // held up by slow handlers.
    connections.swap(impl_->connections);
  }
  for (auto& [sock, thread] : connections) {
    ::shutdown(sock, SD_BOTH);
    // The shutdown ends a pending recv, so the thread can finish. The socket is closed after the
    // join, not by Serve, so its handle cannot be reused by another socket while it is still in
    // the list.
    if (thread.joinable()) {
      thread.join();
    }
    ::closesocket(sock);
  }
}

Result Client::Get(const std::string& path) {
  return Send("GET", path, "", "");
}

Result Client::Post(const std::string& path, const std::string& body,
                    const std::string& content_type) {
  return Send("POST", path, body, content_type);
}

// Any failure to connect, or an answer without a complete head, gives an empty Result. An HTTP
// error status is still an answer.
Result Client::Send(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& content_type) {
  WinsockUser winsock;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    return Result();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port_));
  // Just the connection uses the numeric address; the Host header keeps the name as given.
  std::string host = host_ == "localhost" ? "127.0.0.1" : host_;
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return Result();
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host_ + ":" +
                        std::to_string(port_) + "\r\nConnection: close\r\n";
  if (!content_type.empty()) {
    request += "Content-Type: " + content_type + "\r\n";
  }
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string answer;
  if (SendAll(s, request)) {
    char buf[16384];
    int n;
    // The request asks the server to close, so the end of the stream marks the end of the answer.
    // The received Content-Length is not compared with what came.
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::closesocket(s);
  std::size_t head_end = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) {
    return Result();
  }
  Response res;
  std::size_t sp = answer.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, and atoi reads 404 from 9 and stops at
  // the next space.
  res.status = std::atoi(answer.c_str() + sp + 1);
  std::size_t line = answer.find("\r\n") + 2;
  // The last header's CRLF starts at head_end, so line then moves to head_end + 2 and the loop
  // ends. With no headers at all it starts there and the loop is skipped.
  while (line < head_end) {
    std::size_t next = answer.find("\r\n", line);
    std::string h = answer.substr(line, next - line);
    std::size_t colon = h.find(':');
    if (colon != std::string::npos) {
      res.headers.emplace(h.substr(0, colon), h.substr(h.find_first_not_of(' ', colon + 1)));
    }
    line = next + 2;
  }
  res.body = answer.substr(head_end + 4);
  return Result(std::move(res));
}

}  // namespace httplib
