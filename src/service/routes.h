#pragma once

#include <httplib.h>

#include "service/state.h"

namespace tarnwick::service {

// The JSON API: device sign-in, refresh, /me and the lab session endpoints.
void AddApiRoutes(httplib::Server& server, ServiceState& state);

// The verification page where a person approves or denies a sign-in.
void AddDevicePage(httplib::Server& server, ServiceState& state);

}  // namespace tarnwick::service
