#pragma once

#include "base/io.h"
#include "client/records.h"

namespace tarnwick::app {

// The human whoami report: "Current user", then the ID, Username and Email
// lines; empty fields print as nothing after their label.
void printWhoAmI(Writer& out, const client::MeResponse& me);

}  // namespace tarnwick::app
