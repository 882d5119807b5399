#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "client/proxy.h"
#include "client/transport.h"

namespace tarnwick::client {

// What one unauthenticated request to the service shows about the way
// there: for a person asking why nothing works.
struct ServiceProbe {
  std::string url;  // the URL asked, its password (if any) shown as "***"
  // The proxy the request goes through, as "scheme://host:port" (never its
  // credentials; " with credentials" is added when it has some), and the
  // variable or settings that named it; both empty for a direct connection.
  std::string proxy;
  std::string proxy_source;
  std::optional<Error> proxy_error;  // the proxy named cannot be used
  // Whether the proxy itself answers a request of its own (GET / sent to it
  // directly): nullopt when not asked (no proxy, or one spoken to in SOCKS),
  // else an empty text when it answered and the transport's reason (its
  // name did not resolve, the connection was refused) when it did not.
  std::optional<std::string> proxy_unanswered;
  // What decided the proxy, in a few words for a person.
  std::string proxy_checked;
  // Which certificates verify the service (Transport::DescribeTrust); empty
  // over plain HTTP.
  std::string trust;
  // The answer, whatever its status, or why there was none.
  std::optional<HttpResponse> answer;
  std::optional<Error> failure;
  std::chrono::milliseconds elapsed{0};  // from sending to the whole answer
};

// Sends GET `path` without credentials to the service at `baseURL` (trimmed
// and checked as Client::New does, whose errors come back unchanged), on a
// connection of its own, within `options.timeout` and the deadline of `ctx`.
// Any HTTP answer counts as one: a 401 shows that the service is there.
ErrorOr<ServiceProbe> ProbeService(const Context& ctx, std::string_view baseURL,
                                   std::string_view path, const ClientOptions& options);

}  // namespace tarnwick::client
