#include "client/http_client.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "client/proxy.h"
#include "client/url.h"

namespace tarnwick::client {
namespace {

using Clock = Context::Clock;

void RemoveHeader(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return EqualsIgnoringAsciiCase(h.name, name); });
}

// "Get", "Post": the method with only its first letter in upper case.
std::string Op(std::string_view method) {
  std::string op = AsciiLower(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') {
    op[0] = static_cast<char>(op[0] - 'a' + 'A');
  }
  return op;
}

Error URLError(std::string_view method, std::string_view url, std::string_view cause) {
  // A redirect's target comes from the service, in any length.
  return Errorf("%s \"%s\": %s", {Op(method), ShortenText(RedactURL(url)), cause});
}

// A failure of the request that `reason` ended, with `cause` as its text.
Error StoppedError(std::string_view method, std::string_view url, std::string_view cause,
                   StopReason reason) {
  return Error::WithDetail(URLError(method, url, cause).message(), RequestStop(reason));
}

// The reason a context that is done ended the request.
StopReason ContextReason(const Context& ctx) {
  return ctx.Canceled() ? StopReason::kCanceled : StopReason::kDeadline;
}

// The error for an exchange that produced no answer. When the transport ran
// out of time, the context's deadline is the reason if it came no later than
// the client's own limit (`ctx_binds`).
Error ExchangeError(std::string_view method, std::string_view url, const TransportFailure& failure,
                    bool ctx_binds, const ProxyChoice& proxy) {
  switch (failure.kind) {
    case TransportFailure::Kind::kCanceled:
      return StoppedError(method, url, kCanceled, StopReason::kCanceled);
    case TransportFailure::Kind::kTimedOut:
      return ctx_binds ? StoppedError(method, url, kDeadlineExceeded, StopReason::kDeadline)
                       : StoppedError(method, url, kClientTimeout, StopReason::kClientTimeLimit);
    case TransportFailure::Kind::kTlsHandshake:
      return StoppedError(method, url, failure.cause, StopReason::kTlsHandshake);
    case TransportFailure::Kind::kFailed:
      break;
  }
  return Error::WithDetail(
      URLError(method, url, failure.cause).message(),
      ExchangeFailed(failure.fault, proxy.url.empty() ? "" : RedactURL(proxy.url), proxy.source));
}

// The error for a URL that cannot be requested, with `cause` as its text.
Error UnusableError(std::string_view method, std::string_view url, std::string_view cause) {
  return Error::WithDetail(URLError(method, url, cause).message(), UnusableAddress{});
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Checks that `url` can be requested at all and returns its parts. Every URL
// a backend is handed passes here first, so a port outside 1 to 65535 is
// refused the same way on every platform and nothing is sent.
ErrorOr<URLParts> CheckTarget(std::string_view method, std::string_view url) {
  auto parsed = ParseURL(url);
  if (!parsed) {
    return Fail(UnusableError(method, url, parsed.error().message()));
  }
  URLParts& parts = *parsed;
  if (parts.scheme != "http" && parts.scheme != "https") {
    return Fail(
        UnusableError(method, url, Format("unsupported protocol scheme %q", {parts.scheme})));
  }
  if (parts.host.empty()) {
    return Fail(UnusableError(method, url, "no host in request URL"));
  }
  if (auto port = parts.PortNumber(); !port) {
    return Fail(URLError(method, url, port.error().message()));
  }
  return std::move(parts);
}

// A header value must not hold control characters other than tab: a line
// break would let a token from a file or the environment smuggle in headers.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

}  // namespace

ErrorOr<HttpResponse> Send(const Context& ctx, Transport& transport, HttpRequest req,
                           std::chrono::milliseconds timeout) {
  const std::string method = req.method;
  const Clock::time_point limit = Clock::now() + timeout;
  // When the context's deadline comes no later than our own limit, a time-out
  // is the context's; otherwise it is the client's.
  const std::optional<Clock::time_point> ctx_deadline = ctx.deadline();
  const bool ctx_binds = ctx_deadline && *ctx_deadline <= limit;

  TW_ASSIGN_OR_RETURN(URLParts target, CheckTarget(method, req.url));
  for (const Header& h : req.headers) {
    if (!ValidHeaderValue(h.value)) {
      // The value itself is never shown: it may be a token.
      return Fail(URLError(method, req.url, Format("invalid header field value for %q", {h.name})));
    }
  }
  for (int redirects = 0;; ++redirects) {
    if (ctx.Done()) {
      StopReason reason = ContextReason(ctx);
      return Fail(StoppedError(method, req.url,
                               reason == StopReason::kCanceled ? kCanceled : kDeadlineExceeded,
                               reason));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    if (left.count() <= 0) {
      return Fail(StoppedError(method, req.url, kClientTimeout, StopReason::kClientTimeLimit));
    }
    auto proxy = RequestProxy(ctx, transport, target, req.url);
    if (!proxy) {
      return Fail(URLError(method, req.url, proxy.error().message()));
    }
    req.proxy = proxy->url;
    auto answer = transport.RoundTrip(ctx.WithTimeout(left), req);
    if (!answer) {
      // The library's own text may quote the URL or the proxy address.
      TransportFailure failure = std::move(answer.error());
      failure.cause = MaskAddresses(failure.cause, {req.url, req.proxy});
      return Fail(ExchangeError(method, req.url, failure, ctx_binds, *proxy));
    }
    HttpResponse& res = *answer;
    if (!IsRedirect(res.status) || res.location.empty()) {
      return std::move(res);
    }

    auto next = ResolveReference(req.url, res.location);
    if (!next) {
      return Fail(URLError(method, req.url,
                           Format("failed to parse Location header %q: %v",
                                  {ShortenText(RedactURL(res.location)), next.error()})));
    }
    if (redirects == kMaxRedirects) {
      return Fail(URLError(method, *next, "stopped after 10 redirects"));
    }
    if (res.status == 301 || res.status == 302 || res.status == 303) {
      if (req.method != "GET" && req.method != "HEAD") {
        req.method = "GET";
      }
      req.body.reset();
      RemoveHeader(req.headers, "Content-Type");
    }
    TW_ASSIGN_OR_RETURN(URLParts next_target, CheckTarget(method, *next));
    // Whatever went over TLS (a token, a body) must not go on in the clear.
    if (target.scheme == "https" && next_target.scheme == "http") {
      return Fail(URLError(method, *next, "redirect from https to http refused"));
    }
    if (req.body && req.secret_body && !SecretBodyMayFollow(next_target, target)) {
      std::string_view other = !SameHost(next_target, target)        ? "host"
                               : next_target.scheme != target.scheme ? "scheme"
                                                                     : "port";
      return Fail(URLError(
          method, *next,
          Format("redirect to another %s refused: the request body carries a secret", {other})));
    }
    if (!HeaderMayFollow(next_target, target)) {
      RemoveHeader(req.headers, "Authorization");
    }
    req.url = std::move(*next);
    target = std::move(next_target);
  }
}

}  // namespace tarnwick::client
