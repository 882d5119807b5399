#include "auth/device_flow.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/browser.h"

namespace tarnwick::auth {
namespace {

constexpr std::int64_t kMinPollSeconds = 1;

void SleepFor(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

// The pause between two polls: the interval, but never past `ctx`'s
// deadline, however long an interval the service asks for.
std::chrono::milliseconds PauseFor(const Context& ctx, std::int64_t intervalSeconds) {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  std::chrono::milliseconds d(std::min(intervalSeconds, kMaxSeconds) * 1000);
  if (auto left = ctx.Remaining()) {
    d = std::min(d, *left);
  }
  return d;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) {
    return false;
  }
  return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

bool isPending(const Error& err) {
  const client::APIError* api = client::FindAPIError(err);
  return api != nullptr && (api->Code == "authorization_pending" || api->StatusCode == 428);
}

std::string PrettyError(const Error& err) {
  const client::APIError* api = client::FindAPIError(err);
  if (api == nullptr) {
    return err.message();
  }
  if (!api->Code.empty()) {
    return api->Code + ": " + api->Message;
  }
  return api->Message;
}

bool IsBrowsableURL(std::string_view u) {
  std::string_view rest;
  if (StartsWithNoCase(u, "https://")) {
    rest = u.substr(8);
  } else if (StartsWithNoCase(u, "http://")) {
    rest = u.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') {
    return false;  // no host
  }
  // A double quote would end the argument early in a Windows command line.
  return std::none_of(u.begin(), u.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f || c == '"';
  });
}

namespace {

// Tells `notices` that the browser could not be opened on `u`, when it
// could not.
void OpenTheBrowser(std::string_view u, const FlowNotices& notices) {
  if (!IsBrowsableURL(u)) {
    if (notices.browser_not_opened) {
      notices.browser_not_opened("the service's address for it is not a web address");
    }
    return;
  }
  if (auto opened = platform::openURL(u); !opened && notices.browser_not_opened) {
    notices.browser_not_opened(opened.error().message());
  }
}

// The whole seconds until `deadline`, or until `ctx`'s deadline when that is
// earlier; never below zero.
std::chrono::seconds TimeLeft(const Context& ctx, const Time& now, const Time& deadline) {
  std::int64_t left = std::max<std::int64_t>(0, deadline.unix_seconds() - now.unix_seconds());
  if (auto remaining = ctx.Remaining()) {
    left = std::min<std::int64_t>(
        left, std::chrono::duration_cast<std::chrono::seconds>(*remaining).count());
  }
  return std::chrono::seconds(std::max<std::int64_t>(left, 0));
}

}  // namespace

ErrorOr<void> LoginDeviceFlow(const Context& ctx, const client::Client& api,
                              OpenBrowser openBrowser, Printer& out, const FlowClock& clock,
                              const FlowNotices& notices) {
  const Pause pause = clock.pause ? clock.pause : Pause(&SleepFor);
  TW_ASSIGN_OR_RETURN(client::DeviceStartResponse start, api.StartDevice(ctx, kDeviceClientID));

  out.Printf("Open this URL in your browser: %s\n", {start.VerificationURI});
  out.Printf("Enter code: %s\n", {start.UserCode});
  out.Printf("Code expires in %d seconds\n", {start.ExpiresIn});

  // The complete address already carries the user code. Only web addresses
  // go to the URL handler, since it would open a local file or start a
  // program just as readily. A failure to start the handler is not fatal.
  if (openBrowser == OpenBrowser::kYes) {
    OpenTheBrowser(start.VerificationURIComplete, notices);
  }

  std::int64_t interval = std::max(start.Interval, kMinPollSeconds);
  const Time deadline = ExpiryAfter(clock.now().UTC(), start.ExpiresIn);

  client::DeviceTokenResponse tokens;
  for (;;) {
    if (!(clock.now().UTC() < deadline)) {
      return Fail(Error::WithDetail("device login timed out", DeviceLoginTimedOut{}));
    }
    auto polled = api.PollDeviceToken(ctx, start.DeviceCode);
    if (polled) {
      tokens = std::move(*polled);
      break;
    }
    if (notices.waiting &&
        (isPending(polled.error()) || client::ErrorCode(polled.error()) == "slow_down")) {
      notices.waiting(TimeLeft(ctx, clock.now().UTC(), deadline));
    }
    if (isPending(polled.error())) {
      pause(PauseFor(ctx, interval));
      continue;
    }
    if (client::ErrorCode(polled.error()) == "slow_down") {
      // The longer interval stays for every later pause.
      if (interval < std::numeric_limits<std::int64_t>::max()) {
        ++interval;
      }
      pause(PauseFor(ctx, interval));
      continue;
    }
    return Fail(polled.error());
  }

  // An answer without any token (an empty body, "{}") signs nobody in;
  // saving it would replace an earlier sign-in with nothing.
  if (tokens.AccessToken.empty() && tokens.RefreshToken.empty()) {
    return Fail("the service's answer carried no token");
  }
  Credentials c;
  c.AccessToken = tokens.AccessToken;
  c.RefreshToken = tokens.RefreshToken;
  c.ExpiresAt = ExpiryAfter(clock.now().UTC(), tokens.ExpiresIn);
  c.TokenType = tokens.TokenType.empty() ? std::string("Bearer") : tokens.TokenType;
  TW_RETURN_IF_ERROR(SaveCredentials(ctx, c, api.baseURL()));

  out.Printf("Login successful. Credentials saved.\n", {});
  return {};
}

}  // namespace tarnwick::auth
