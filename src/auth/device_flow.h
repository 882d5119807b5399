#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "client/client.h"

namespace tarnwick::auth {

// Where the sign-in talks to the user. Printf fills `format` as Format does
// and writes the result; it adds no line break of its own.
class Printer {
 public:
  virtual ~Printer() = default;
  virtual void Printf(std::string_view format, std::initializer_list<FormatArg> args) = 0;
};

// Whether the sign-in opens the verification page in the user's browser.
enum class OpenBrowser { kNo, kYes };

// Waits between two polls. The default is a plain sleep; the flow never asks
// it to sleep past the request context's deadline, so that the next poll
// fails with the context's error on time.
using Pause = std::function<void(std::chrono::milliseconds)>;

// What the sign-in reads the time with and waits with; tests replace both.
struct FlowClock {
  Clock now = &Time::Now;
  Pause pause;  // empty: sleep
};

// What a person at a terminal is told while the sign-in runs; either may be
// empty. Nothing of it reaches the Printer.
struct FlowNotices {
  // The browser was asked for and could not be opened, with the reason.
  std::function<void(std::string_view why)> browser_not_opened;
  // Before each pause between polls: the time left for the approval, until
  // the code expires or the command's deadline passes, whichever is first.
  std::function<void(std::chrono::seconds left)> waiting;
};

// Carried by the failure of a sign-in whose code expired before it was
// approved.
struct DeviceLoginTimedOut final : ErrorDetail {};

// The client id the sign-in presents to the service.
inline constexpr std::string_view kDeviceClientID = "tarnwick";

// Signs the user in with the device-authorization flow: asks the service for
// a device code, prints the verification address, the user code and the
// code's lifetime, optionally opens the browser on the address that carries
// the code, polls until the service hands out tokens (waiting at least one
// second between polls, one second longer after each "slow_down"), saves them
// with SaveCredentials and prints the success line. Fails with "device login
// timed out" (detail DeviceLoginTimedOut) once the code has expired; any poll failure other than
// pending or slow-down is returned unchanged. A poll answer that carries neither an access token
// nor a refresh token fails with "the service's answer carried no token" and saves nothing.
ErrorOr<void> LoginDeviceFlow(const Context& ctx, const client::Client& api,
                              OpenBrowser openBrowser, Printer& out, const FlowClock& clock = {},
                              const FlowNotices& notices = {});

// One line for a failed sign-in: "code: message" for a service error that
// carries a code (found anywhere in the chain), its message when it has none,
// else the error's own text.
std::string PrettyError(const Error& err);

// True when `err` or an error it wraps is a service answer that asks to keep
// polling: code "authorization_pending" or status 428.
bool isPending(const Error& err);

// True for an address the sign-in may hand to the system's URL handler: an
// absolute http or https URL without white space, control characters or
// double quotes.
// Anything else could make the handler open a local file or run a program.
bool IsBrowsableURL(std::string_view u);

}  // namespace tarnwick::auth
