#pragma once

#include <chrono>

#include "base/context.h"
#include "base/error.h"
#include "client/transport.h"

namespace tarnwick::client {

// At most this many redirects are followed in a row.
inline constexpr int kMaxRedirects = 10;

// Sends `req` through `transport` and follows redirects: 301, 302 and 303
// continue a request other than GET or HEAD as a GET without body or
// Content-Type; 307 and 308 repeat the method and the body; the Authorization
// header goes along only with the same scheme and port to the same host or
// one of its subdomains (HeaderMayFollow), and once dropped it stays dropped.
// Only http and https URLs are requested, and a redirect from https to http
// is refused, whatever the request carries. A body marked secret_body is
// never repeated to another host, scheme or port (SecretBodyMayFollow): a 307
// or 308 that would do so is refused. A 3xx without Location, and 304, come
// back as answers.
//
// The whole exchange, redirects and bodies included, must end within
// `timeout` from the call and within the deadline of `ctx`. Proxies come
// from the environment or the system's settings (see RequestProxy); a
// request's own `proxy` is ignored.
//
// Failures read `Method "URL": cause`, with the original method in the form
// "Get" / "Post" and the URL of the request that failed. The cause is the
// context's reason when it ended the exchange, a note on the client's time
// limit when that did, else the transport's text; the first three, and a TLS
// handshake past its limit, also carry their StopReason. A URL that does not
// parse at all fails with the parser's error alone.
ErrorOr<HttpResponse> Send(const Context& ctx, Transport& transport, HttpRequest req,
                           std::chrono::milliseconds timeout);

// Why a request ended without an answer when neither the network nor the
// server failed it. Send's error carries it as a RequestStop detail
// (Error::Find<RequestStop>()), so that no caller reads it from the text.
enum class StopReason {
  kCanceled,         // the context was cancelled
  kDeadline,         // the deadline of the context passed
  kClientTimeLimit,  // the `timeout` given to Send passed
  kTlsHandshake,     // the TLS handshake of a new connection took too long
};

struct RequestStop final : ErrorDetail {
  explicit RequestStop(StopReason r) : reason(r) {}
  StopReason reason;
};

// The detail of Send's error when the transport failed the exchange (kind
// kFailed): what went wrong, the proxy the request went through (its
// password masked; empty for a direct connection) and what named that proxy
// (the variable, or kSystemProxySource).
struct ExchangeFailed final : ErrorDetail {
  ExchangeFailed(TransportFault f, std::string p, std::string s = {})
      : fault(f), proxy(std::move(p)), proxy_source(std::move(s)) {}
  TransportFault fault;
  std::string proxy;
  std::string proxy_source;
};

// The detail of an error for an address that cannot be requested at all: not
// a URL, a scheme other than http and https, or no host.
struct UnusableAddress final : ErrorDetail {};

// The cause given when the client's own time limit ended an exchange.
inline constexpr const char* kClientTimeout =
    "context deadline exceeded (client time limit exceeded while awaiting the answer)";

}  // namespace tarnwick::client
