#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"

namespace tarnwick::client {

struct Header {
  std::string name;
  std::string value;
};

// One HTTP request as a transport sends it: an absolute http or https URL,
// the headers of our own (the backend adds Host, Content-Length and the
// like), and an optional body.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // The body carries a secret (a refresh token, a device code): it never goes
  // to another host, scheme or port, not even through a redirect that repeats
  // it.
  bool secret_body = false;
  // The proxy to go through, as a URL or host:port; empty for a direct
  // connection. The backend never picks a proxy by itself. A user and
  // password in it (percent-encoded) are the proxy's credentials.
  std::string proxy;
  // Asks the backend to fill HttpResponse::connection, which can cost it
  // extra work (a diagnostic request, not an ordinary one).
  bool describe_connection = false;
};

// How an exchange went on the wire, as far as the backend tells.
struct ConnectionFacts {
  // The time to stand the TCP connection, when one was made for the exchange
  // and the backend measures it.
  std::optional<std::chrono::microseconds> connect_time;
  // The TLS version agreed, such as "TLSv1.3"; empty over plain HTTP or when
  // the backend cannot tell.
  std::string tls_version;
};

// The operating system's own proxy settings for one URL, in the list forms
// that Windows uses (see ProxyFromSystemList and SystemBypasses).
struct SystemProxySettings {
  std::string proxy;   // "host:port", "http=a:1;https=b:2", ...; empty: none
  std::string bypass;  // "<local>;*.corp.example", ...; empty: none
};

struct HttpResponse {
  int status = 0;
  // The Location header of the answer, as sent; empty when absent.
  std::string location;
  // The Date header of the answer, as sent; empty when absent.
  std::string date;
  // Filled only when the request asked for it (describe_connection).
  ConnectionFacts connection;
  // The whole body: an answer whose body ended early (short of its
  // Content-Length, a chunked body without its last chunk), failed or timed
  // out while being read, or grew past kMaxResponseBodyBytes is no answer
  // but a TransportFailure.
  std::string body;
};

// What went wrong in a kFailed exchange, as far as the backend can tell from
// its library's error code: for a person's next step, never for a decision
// of the client's.
enum class TransportFault {
  kOther,
  kUnreachable,   // the name did not resolve or the connection was refused
  kTlsHandshake,  // the TLS handshake failed (a server that speaks plain HTTP)
  kCertificate,   // the server's certificate is not trusted or does not match
  kNotHttp,       // the answer was not HTTP (a server that speaks TLS)
};

// Where the backend takes the certificates it trusts from, in words for a
// person.
std::string_view TrustedCertificatesSource();

// Why an exchange produced no answer. The kind is the reason as a value:
// callers tell a time-out or a cancellation by it, never by the text.
struct TransportFailure {
  enum class Kind {
    kFailed,        // connection, proxy, TLS or protocol failure: see `cause`
    kTimedOut,      // the deadline of the context handed to RoundTrip passed
    kCanceled,      // the context was cancelled
    kTlsHandshake,  // the TLS handshake took longer than its limit (`cause`
                    // is kTlsHandshakeTimeoutCause)
  };
  Kind kind = Kind::kFailed;
  std::string cause;  // the backend's own text; never holds a header value
  TransportFault fault = TransportFault::kOther;  // for kFailed
};

// The kind of failure for an exchange ended by `ctx`, which is done.
inline TransportFailure::Kind EndedBy(const Context& ctx) {
  return ctx.Canceled() ? TransportFailure::Kind::kCanceled : TransportFailure::Kind::kTimedOut;
}

enum class TlsVerification { kVerify, kSkip };

// The TLS handshake of a new connection must end within this time.
inline constexpr std::chrono::milliseconds kDefaultTlsHandshakeTimeout{10'000};

struct TransportOptions {
  // kSkip accepts any server certificate and host name (development only).
  TlsVerification tls = TlsVerification::kVerify;
  // The TLS handshake of a new connection must end within this time, counted
  // from the moment the TCP connection stands; past it the exchange fails
  // as kTlsHandshake, with the cause kTlsHandshakeTimeoutCause.
  std::chrono::milliseconds tls_handshake_timeout = kDefaultTlsHandshakeTimeout;
};

// The cause of a failure when the TLS handshake took too long.
inline constexpr const char* kTlsHandshakeTimeoutCause = "TLS handshake timeout";

// Performs single HTTP exchanges. A transport never follows redirects, keeps
// no cookies and reads no proxy settings of its own: the caller decides all
// of that. Idle connections are kept for reuse by later exchanges.
class Transport {
 public:
  virtual ~Transport() = default;

  // Sends `req` and reads the whole answer, within the deadline of `ctx` and
  // until `ctx` is cancelled. An answer is complete or it is a failure: a
  // body cut short, a failure or time-out while the body is read, and a body
  // larger than kMaxResponseBodyBytes (body_limit.h; refused from its
  // Content-Length before reading when that announces it) all fail the
  // exchange, with the same kinds as a failure before the answer.
  virtual std::expected<HttpResponse, TransportFailure> RoundTrip(const Context& ctx,
                                                                  const HttpRequest& req) = 0;

  // The proxy schemes this backend speaks, in lower case. A request whose
  // proxy has another scheme is refused before it reaches the backend.
  virtual std::span<const std::string_view> ProxySchemes() const = 0;

  // The proxy that the operating system is configured with for `url`,
  // consulted only when no proxy variable is set in the environment; nullopt
  // when the system names none (or the platform has no such settings).
  virtual std::optional<SystemProxySettings> SystemProxy(const Context& /*ctx*/,
                                                         std::string_view /*url*/) {
    return std::nullopt;
  }

  // Which certificates verify a service and where they come from, in a few
  // words for a person; empty when the backend cannot say.
  virtual std::string DescribeTrust() { return {}; }
};

// The platform's transport. Making one does no I/O and loads nothing; the
// backend's library is loaded at the first exchange.
std::shared_ptr<Transport> NewTransport(const TransportOptions& options);

}  // namespace tarnwick::client
