#pragma once

// A small plain-HTTP/1.1 server with the part of cpp-httplib's server
// interface that the tests use (routes by regular expression, a pre-routing
// hook, requests and responses with the same members), and a one-shot
// client. It stands in for that library in Windows builds, which have no
// build of it; it has no TLS. One thread per connection; connections are
// kept alive.

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>

namespace httplib {

namespace detail {
// Orders header names without regard to ASCII letter case.
struct ci {
  bool operator()(const std::string& a, const std::string& b) const;
};
}  // namespace detail

using Headers = std::multimap<std::string, std::string, detail::ci>;
using Params = std::multimap<std::string, std::string>;
using Match = std::smatch;

// Where a content provider writes the body of an answer.
class DataSink {
 public:
  std::function<bool(const char* data, std::size_t length)> write;
  std::function<void()> done;
  std::function<bool()> is_writable;
};

// Writes the body from `offset` on, at most `length` bytes; false ends the
// answer (and the connection) where it stands.
using ContentProvider = std::function<bool(std::size_t offset, std::size_t length, DataSink& sink)>;
using ContentProviderResourceReleaser = std::function<void(bool success)>;

struct Request {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent, with the query
  std::string version;
  Headers headers;
  std::string body;
  Params params;  // decoded query parameters
  Match matches;  // of the route's pattern against `path`
  std::string remote_addr;
  int remote_port = -1;

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, std::size_t id = 0) const;
  std::size_t get_header_value_count(const std::string& key) const;
  bool has_param(const std::string& key) const;
  std::string get_param_value(const std::string& key, std::size_t id = 0) const;
};

struct Response {
  std::string version;
  int status = -1;
  std::string reason;
  Headers headers;
  std::string body;
  std::string location;

  bool has_header(const std::string& key) const;
  std::string get_header_value(const std::string& key, std::size_t id = 0) const;
  void set_header(const std::string& key, const std::string& val);
  void set_redirect(const std::string& url, int status = 302);
  void set_content(const char* s, std::size_t n, const std::string& content_type);
  void set_content(const std::string& s, const std::string& content_type);
  // The body comes from `provider` when the answer is sent; `length` goes
  // out as the Content-Length.
  void set_content_provider(std::size_t length, const std::string& content_type,
                            ContentProvider provider,
                            ContentProviderResourceReleaser releaser = nullptr);

  std::size_t content_length_ = 0;
  ContentProvider content_provider_;
  ContentProviderResourceReleaser content_provider_releaser_;
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Response&)>;
  enum class HandlerResponse { Handled, Unhandled };
  using HandlerWithResponse = std::function<HandlerResponse(const Request&, Response&)>;

  Server();
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Server& Get(const std::string& pattern, Handler handler);
  Server& Post(const std::string& pattern, Handler handler);
  Server& Put(const std::string& pattern, Handler handler);
  Server& Patch(const std::string& pattern, Handler handler);
  Server& Delete(const std::string& pattern, Handler handler);
  Server& Options(const std::string& pattern, Handler handler);

  Server& set_pre_routing_handler(HandlerWithResponse handler);
  Server& set_post_routing_handler(Handler handler);
  Server& set_error_handler(Handler handler);
  Server& set_keep_alive_max_count(std::size_t count);
  Server& set_keep_alive_timeout(std::time_t sec);
  Server& set_read_timeout(std::time_t sec, std::time_t usec = 0);
  Server& set_write_timeout(std::time_t sec, std::time_t usec = 0);

  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);
  bool listen_after_bind();
  bool listen(const std::string& host, int port, int socket_flags = 0);
  bool is_running() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The outcome of a Client call: empty when no answer came.
class Result {
 public:
  Result() = default;
  explicit Result(Response res) : res_(std::make_unique<Response>(std::move(res))) {}
  explicit operator bool() const { return res_ != nullptr; }
  const Response* operator->() const { return res_.get(); }
  const Response& operator*() const { return *res_; }

 private:
  std::unique_ptr<Response> res_;
};

// Sends one request per call on a fresh connection (Connection: close).
class Client {
 public:
  Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
  Result Get(const std::string& path);
  Result Post(const std::string& path, const std::string& body, const std::string& content_type);

 private:
  Result Send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& content_type);
  std::string host_;
  int port_;
};

}  // namespace httplib
