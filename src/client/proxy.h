#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/url.h"

namespace tarnwick::client {

// Reads one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The proxy for a request to `target`, from the environment: HTTPS_PROXY (or
// https_proxy) for https, HTTP_PROXY (or http_proxy) for http, the upper-case
// name first and empty values counting as unset. Empty text means a direct
// connection: for localhost and loopback addresses, for hosts that NO_PROXY
// (or no_proxy) names, and for other schemes. HTTP_PROXY is ignored when
// REQUEST_METHOD is set, because a CGI program gets HTTP_* variables from the
// headers of the request it serves.
std::string ProxyFor(const URLParts& target, const EnvLookup& env);

// ProxyFor with the process environment.
std::string ProxyFor(const URLParts& target);

// True when `no_proxy` (comma-separated entries: "*", host names where
// "example.com" also covers its subdomains and ".example.com" only them, IP
// addresses, CIDR blocks, each optionally with ":port") says that `target`
// is reached directly.
bool BypassesProxy(const URLParts& target, std::string_view no_proxy);

}  // namespace tarnwick::client
