#pragma once

// The system's proxy settings as WinHTTP reads them. Only the WinHTTP
// backend (the *_winhttp.cpp files beside this one) includes this header.

#include <optional>
#include <string_view>

#include "base/context.h"
#include "client/transport.h"

namespace tarnwick::client {

// The current user's proxy settings for `url`. Automatic configuration
// (detection, or a configuration script's address) is resolved for `url`
// first; when it gives nothing, the static proxy applies. A session of its
// own, without a proxy, fetches the script, its time limits bounded by
// `ctx`. nullopt when there are none, or when WinHTTP cannot be loaded (the
// request itself reports why).
std::optional<SystemProxySettings> WinHttpSystemProxy(const Context& ctx, std::string_view url);

}  // namespace tarnwick::client
