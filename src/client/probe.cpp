/*
 * Diagnoses the way to the service by walking it one step at a time: check the address, find which
 * proxy applies, ask that proxy directly, then send the real request through Send. Only an
 * unusable base address makes ProbeService itself fail; later failures are stored in the
 * ServiceProbe, so a caller has to look at its error fields. One transport serves all the steps,
 * so the proxy lookup, the trust description and the request share the same TLS options.
 */
#include "client/probe.h"

#include "base/format.h"
#include "base/text.h"
#include "client/http_client.h"
#include "client/url.h"
#include "platform/env.h"

namespace tarnwick::client {
namespace {

// True when a variable that chooses the proxy is set and not empty.
bool AnyProxyVariable() {
  // NO_PROXY is in the list because ChooseProxy ignores the system's settings as soon as any of
  // these is set, even when it names no proxy.
  for (std::string_view name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    auto v = platform::GetEnv(name);
    if (v && !v->empty()) {
      return true;
    }
  }
  return false;
}

// The time the proxy may take to answer a request of its own.
constexpr std::chrono::seconds kProxyProbeTimeout{10};

// Asks the proxy at `endpoint` for "/" directly: any HTTP answer, 407
// included, shows that its name resolves and that it listens. Empty when it
// answered, else why not.
std::string AskProxy(const Context& ctx, Transport& transport, const ProxyEndpoint& endpoint) {
  HttpRequest req;
  req.method = "GET";
  req.url = endpoint.scheme + "://" + endpoint.HostPort() + "/";
  // This calls the transport itself, since Send would choose a proxy from the environment and
  // could route the question through the very proxy being asked.
  auto answer = transport.RoundTrip(ctx.WithTimeout(kProxyProbeTimeout), req);
  if (answer) {
    return {};
  }
  if (answer.error().kind == TransportFailure::Kind::kTimedOut) {
    return "no answer in time";
  }
  return answer.error().cause.empty() ? std::string("no answer") : answer.error().cause;
}

}  // namespace

ErrorOr<ServiceProbe> ProbeService(const Context& ctx, std::string_view baseURL,
                                   std::string_view path, const ClientOptions& options) {
  std::string_view trimmed = TrimSpace(baseURL);
  if (trimmed.empty()) {
    return Fail("api url is required");
  }
  if (auto ok = ValidateReference(trimmed); !ok) {
    return Fail(Errorf("invalid api url: %w", {ok.error()}));
  }
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  ServiceProbe probe;
  std::string url = std::string(trimmed) + std::string(path);
  probe.url = RedactURL(url);

  TransportOptions transport_options;
  transport_options.tls = options.insecure ? TlsVerification::kSkip : TlsVerification::kVerify;
  transport_options.tls_handshake_timeout = options.tls_handshake_timeout;
  std::shared_ptr<Transport> transport = NewTransport(transport_options);

  auto target = ParseURL(url);
  // A URL that does not parse skips the proxy steps; Send below then reports the parser's error in
  // `failure`.
  if (target) {
    bool system_asked = false;
    bool system_named = false;
    ProxyChoice choice = ChooseProxy(
        *target, [](std::string_view name) { return platform::GetEnv(name); },
        [&]() {
          system_asked = true;
          auto settings = transport->SystemProxy(ctx, url);
          // Stays true when the system's bypass list later exempts the target, because the text
          // below tells what decided, not whether a proxy is used.
          system_named = settings && !settings->proxy.empty();
          return settings;
        });
    if (system_asked) {
      probe.proxy_checked = system_named ? "from the system's proxy settings"
                                         : "no proxy variable set, no system proxy named";
    } else if (AnyProxyVariable()) {
      probe.proxy_checked = "the proxy variables decide";
    } else {
      probe.proxy_checked = "loopback addresses never use a proxy";
    }
    if (!choice.url.empty()) {
      probe.proxy_source = choice.source;
      auto endpoint = ParseProxy(choice, transport->ProxySchemes());
      if (endpoint) {
        probe.proxy = endpoint->scheme + "://" + endpoint->HostPort();
        if (endpoint->has_credentials) {
          probe.proxy += " with credentials";
        }
        // A SOCKS proxy does not speak HTTP, so it is not asked and `proxy_unanswered` stays
        // nullopt.
        if (endpoint->scheme == "http" || endpoint->scheme == "https") {
          probe.proxy_unanswered = AskProxy(ctx, *transport, *endpoint);
        }
      } else {
        probe.proxy_error = std::move(endpoint).error();
      }
    }
    if (target->scheme == "https") {
      probe.trust = transport->DescribeTrust();
    }
  }

  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back({"Accept", "application/json"});
  req.describe_connection = true;
  // The clock starts after the proxy has been asked, so that wait counts neither in `elapsed` nor
  // against options.timeout, though it does use up the deadline of `ctx`.
  auto start = std::chrono::steady_clock::now();
  auto answer = Send(ctx, *transport, std::move(req), options.timeout);
  probe.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (answer) {
    probe.answer = std::move(*answer);
  } else {
    probe.failure = std::move(answer).error();
  }
  return probe;
}

}  // namespace tarnwick::client
