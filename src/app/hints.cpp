#include "app/hints.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/colour.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/device_flow.h"
#include "auth/failures.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client/proxy.h"
#include "client/transport.h"
#include "client/url.h"

namespace tarnwick::app {
namespace {

using Hint = std::optional<std::string>;

// "(from --api-url)" and the like, with the proxy when one was used.
std::string Origin(const HintSetting& s, std::string_view proxy = {}) {
  std::string from;
  switch (s.source) {
    case AddressSource::kFlag:
      from = "--api-url";
      break;
    case AddressSource::kEnvironment:
      from = "LAB_API_URL";
      break;
    case AddressSource::kDefault:
      from = "the built-in default";
      break;
  }
  if (!proxy.empty()) {
    from += ", through the proxy " + std::string(proxy);
  }
  return "(from " + from + ")";
}

// The address in force with its password masked.
std::string Shown(const HintSetting& s) {
  return client::RedactURL(TrimSpace(s.api_url));
}

// The shown address with `scheme` in place of its own.
std::string WithScheme(const HintSetting& s, std::string_view scheme) {
  std::string shown = Shown(s);
  std::size_t colon = shown.find("://");
  return std::string(scheme) + (colon == std::string::npos ? "://" + shown : shown.substr(colon));
}

// The lower-case scheme of the address in force, or "".
std::string Scheme(const HintSetting& s) {
  auto parts = client::ParseURL(TrimSpace(s.api_url));
  return parts ? parts->scheme : std::string();
}

// The commands that authenticate with the lab token, not the sign-in.
bool UsesLabToken(const HintSetting& s) {
  return s.command == "check" || s.command == "submit";
}

Hint UnknownCommandHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<UnknownCommand>();
  if (d == nullptr) {
    return std::nullopt;
  }
  // Close enough to be a slip of the keyboard: at most two edits, and fewer
  // than the word has characters.
  const std::string* best = nullptr;
  std::size_t best_distance = 3;
  for (const std::string& c : d->commands) {
    std::size_t distance = EditDistance(d->word, c);
    if (distance < best_distance && distance < d->word.size()) {
      best = &c;
      best_distance = distance;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return "did you mean \"" + *best + "\"?";
}

Hint AddressHint(const Error& err, const HintSetting& s) {
  if (err.Find<client::UnusableAddress>() == nullptr) {
    return std::nullopt;
  }
  std::string shown = Shown(s);
  if (shown.find("://") == std::string::npos) {
    return Format("the address %q %s has no scheme: write it as %s or %s",
                  {shown, Origin(s), "http://" + shown, "https://" + shown});
  }
  return Format("the address %q %s must be an http:// or https:// URL with a host",
                {shown, Origin(s)});
}

Hint TransportHint(const Error& err, const HintSetting& s) {
  const auto* d = err.Find<client::ExchangeFailed>();
  if (d == nullptr) {
    return std::nullopt;
  }
  const std::string scheme = Scheme(s);
  switch (d->fault) {
    case client::TransportFault::kUnreachable:
      return "could not reach the service at " + Shown(s) + " " + Origin(s, d->proxy) +
             ": check the address and that the service is running";
    case client::TransportFault::kTlsHandshake:
      if (scheme != "https") {
        return std::nullopt;
      }
      return "the TLS handshake with " + Shown(s) + " failed " + Origin(s) +
             ": if the service speaks plain HTTP, use " + WithScheme(s, "http");
    case client::TransportFault::kNotHttp:
      if (scheme != "http") {
        return std::nullopt;
      }
      return "the service at " + Shown(s) + " did not answer in plain HTTP " + Origin(s) +
             ": if it speaks HTTPS, use " + WithScheme(s, "https");
    case client::TransportFault::kCertificate:
      return "the certificate of " + Shown(s) + " is not trusted here: tarnwick trusts " +
             std::string(client::TrustedCertificatesSource());
    case client::TransportFault::kOther:
      break;
  }
  return std::nullopt;
}

Hint DamagedFileHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<auth::DamagedFile>();
  if (d == nullptr) {
    return std::nullopt;
  }
  if (d->kind == auth::DamagedFile::Kind::kCredentials) {
    return "the stored sign-in " + d->path +
           " cannot be used: run \"tarnwick login\" to write it again";
  }
  return "the lab context file " + d->path +
         " cannot be used: run \"tarnwick start LAB\" to write it again";
}

Hint NoLabSessionHint(const Error& err, const HintSetting&) {
  if (err.Find<auth::NoLabSession>() == nullptr) {
    return std::nullopt;
  }
  return std::string(
      "no lab session on this machine: run \"tarnwick start LAB\" first, or run this on the lab "
      "machine");
}

Hint OtherServiceHint(const Error& err, const HintSetting& s) {
  if (err.Find<auth::SignInOfAnotherService>() == nullptr) {
    return std::nullopt;
  }
  return "the stored sign-in belongs to another service: use the address you signed in with, "
         "or run \"tarnwick login\" to sign in at " +
         Shown(s) + " " + Origin(s);
}

Hint SignInHint(const Error& err, const HintSetting&) {
  if (err.Find<auth::SignInNeeded>() == nullptr) {
    return std::nullopt;
  }
  return std::string("not signed in, or the sign-in has expired: run \"tarnwick login\"");
}

Hint RefusedHint(const Error& err, const HintSetting& s) {
  const client::APIError* d = client::FindAPIError(err);
  if (d == nullptr || (d->StatusCode != 401 && d->Code != "invalid_grant")) {
    return std::nullopt;
  }
  if (UsesLabToken(s)) {
    return std::string(
        "the service refused the lab session: run \"tarnwick start LAB\" for a new one");
  }
  return std::string("the service refused the sign-in: run \"tarnwick login\"");
}

Hint TaskCodesHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<UnknownTaskCodes>();
  if (d == nullptr) {
    return std::nullopt;
  }
  if (d->known.empty()) {
    return std::string("this lab session has no tasks");
  }
  return "the task codes of this lab session are: " + Join(d->known, ", ");
}

// The address `text` with a misspelt scheme put right ("htp://host",
// "http//host", "http:/host" become "http://host"), or "" when its scheme
// is not a slip of the keyboard away from http or https.
std::string CorrectedAddress(std::string_view text) {
  text = TrimSpace(text);
  std::size_t letters = 0;
  while (letters < text.size() && std::isalpha(static_cast<unsigned char>(text[letters])) != 0) {
    ++letters;
  }
  std::size_t rest = letters;
  while (rest < text.size() && (text[rest] == ':' || text[rest] == '/' || text[rest] == ';')) {
    ++rest;
  }
  if (letters == 0 || rest == letters || rest == text.size()) {
    return "";
  }
  const std::string typed = AsciiLower(text.substr(0, letters));
  const std::string_view separators = text.substr(letters, rest - letters);
  // One edit away at most: "ftp" is a scheme of its own, not a slip.
  std::string_view best;
  std::size_t best_distance = 1;
  for (std::string_view scheme : {"http", "https"}) {
    // On a tie ("htts") the later, https, wins.
    if (std::size_t d = EditDistance(typed, scheme); d <= best_distance) {
      best = scheme;
      best_distance = d;
    }
  }
  const bool exact = best_distance == 0;
  // "host:8080" is no scheme at all: only a known scheme may stand before a
  // lone colon, and "http://" itself is no slip.
  if (best.empty() || (exact && separators == "://") ||
      (!exact && separators.find('/') == std::string_view::npos)) {
    return "";
  }
  return client::RedactURL(std::string(best) + "://" + std::string(text.substr(rest)));
}

Hint MisspeltAddressHint(const Error& err, const HintSetting& s) {
  if (err.Find<client::UnusableAddress>() == nullptr) {
    return std::nullopt;
  }
  std::string corrected = CorrectedAddress(s.api_url);
  if (corrected.empty()) {
    return std::nullopt;
  }
  return Format("the address %q %s is not an http:// or https:// URL: did you mean %s?",
                {Shown(s), Origin(s), corrected});
}

// A proxy's name as its source calls it, and what to do about it.
std::string FixTheProxy(std::string_view source) {
  if (source == client::kSystemProxySource) {
    return "fix the system's proxy settings, or name this host in NO_PROXY";
  }
  return "fix or unset " + std::string(source);
}

Hint ProxyHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<client::ExchangeFailed>();
  if (d == nullptr || d->proxy.empty() || d->proxy_source.empty()) {
    return std::nullopt;
  }
  if (d->fault != client::TransportFault::kUnreachable &&
      d->fault != client::TransportFault::kOther) {
    return std::nullopt;
  }
  std::string source = d->proxy_source == client::kSystemProxySource ? "the system's proxy settings"
                                                                     : std::string(d->proxy_source);
  if (d->fault == client::TransportFault::kUnreachable) {
    return "could not reach the proxy " + d->proxy + " (from " + source +
           "), so the service was never asked: " + FixTheProxy(d->proxy_source);
  }
  return "the exchange through the proxy " + d->proxy + " (from " + source +
         ") failed: if the proxy is wrong, " + FixTheProxy(d->proxy_source);
}

Hint WebPageHint(const Error& err, const HintSetting& s) {
  const client::APIError* api = client::FindAPIError(err);
  if (err.Find<client::WebPageAnswer>() == nullptr && (api == nullptr || !api->web_page)) {
    return std::nullopt;
  }
  return "this address answered with a web page, not the lab service: " + Shown(s) + " " +
         Origin(s);
}

// The path of the address in force ("/api/v1"), without a trailing "/";
// empty when it has none.
std::string AddressPath(const HintSetting& s) {
  std::string_view shown = TrimSpace(s.api_url);
  std::size_t scheme = shown.find("://");
  if (scheme == std::string_view::npos) {
    return "";
  }
  std::size_t slash = shown.find('/', scheme + 3);
  if (slash == std::string_view::npos) {
    return "";
  }
  std::string_view path = shown.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  return std::string(path);
}

Hint NotFoundPathHint(const Error& err, const HintSetting& s) {
  const client::APIError* d = client::FindAPIError(err);
  if (d == nullptr || d->StatusCode != 404 || d->Code != "not_found") {
    return std::nullopt;
  }
  std::string path = AddressPath(s);
  if (path.empty()) {
    return "the service at " + Shown(s) + " " + Origin(s) +
           " does not know this request: check that the address is the lab service's, without "
           "an extra path";
  }
  std::string shown = Shown(s);
  std::string without = shown.substr(0, shown.find(path, shown.find("://") + 3));
  return "the service at " + shown + " " + Origin(s) +
         " does not know this request: the address may carry an extra path (\"" + path +
         "\"); try " + without;
}

Hint SignInStateHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<auth::SignInNeeded>();
  if (d == nullptr) {
    return std::nullopt;
  }
  using Why = auth::SignInNeeded::Why;
  switch (d->why) {
    case Why::kNeverSignedIn:
      return std::string("you have not signed in on this machine yet: run \"tarnwick login\"");
    case Why::kNoAccessToken:
      return std::string("the stored sign-in holds no access token: run \"tarnwick login\"");
    case Why::kExpired:
      break;
    case Why::kUnknown:
      return std::nullopt;
  }
  if (d->expired_at.IsZero()) {
    return std::string(
        "the stored sign-in has no expiry and nothing to renew it with: run \"tarnwick login\"");
  }
  std::int64_t ago = Time::Now().unix_seconds() - d->expired_at.unix_seconds();
  std::string when = ago > 0 ? "expired " + SpanInWords(ago) + " ago" : "is about to expire";
  return "your sign-in " + when + " and cannot be renewed: run \"tarnwick login\"";
}

Hint SignInEndedHint(const Error& err, const HintSetting& s) {
  if (err.Find<auth::DeviceLoginTimedOut>() != nullptr ||
      client::ErrorCode(err) == "expired_token") {
    return std::string(
        "the code expired before the sign-in was approved: run \"tarnwick login\" again and "
        "approve it in the browser in time");
  }
  if (client::ErrorCode(err) == "access_denied") {
    return std::string(
        "the sign-in was denied in the browser: run \"tarnwick login\" again and approve it");
  }
  const auto* stop = err.Find<client::RequestStop>();
  if (s.command == "login" && stop != nullptr && stop->reason == client::StopReason::kDeadline) {
    return std::string(
        "the command's time ran out before the sign-in was approved: run \"tarnwick login\" "
        "again and approve it in the browser sooner");
  }
  return std::nullopt;
}

Hint ShellHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<ShellNotStarted>();
  if (d == nullptr) {
    return std::nullopt;
  }
  std::string where = d->found.empty()
                          ? "it was looked for in the directories of PATH and not found"
                          : "it was found at " + d->found + " but could not be run";
  return "the shell " + d->shell + " could not be started, so no task could run (" + where +
         "): \"tarnwick doctor\" shows what this machine has";
}

Hint TimeoutHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<ScriptTimedOut>();
  if (d == nullptr) {
    return std::nullopt;
  }
  if (d->command_deadline) {
    return std::string(
        "\"timeout\": the command's overall time ran out before the task ended; \"tarnwick check "
        "--task CODE\" checks fewer tasks at once");
  }
  return Format("\"timeout\": the task's script was stopped at its limit of %d %s",
                {d->seconds, d->seconds == 1 ? "second" : "seconds"});
}

// The hints, most specific first: the first that has something to say for
// an error is shown. A new failure gets its typed detail where it arises and
// its row here.
constexpr std::array kHints = {
    &UnknownCommandHint, &MisspeltAddressHint, &AddressHint,      &ProxyHint,
    &TransportHint,      &WebPageHint,         &NotFoundPathHint, &DamagedFileHint,
    &NoLabSessionHint,   &OtherServiceHint,    &SignInStateHint,  &SignInHint,
    &RefusedHint,        &TaskCodesHint,       &SignInEndedHint,  &ShellHint,
    &TimeoutHint,
};

}  // namespace

std::optional<std::string> HintFor(const Error& err, const HintSetting& setting) {
  for (auto hint : kHints) {
    if (auto text = hint(err, setting)) {
      return text;
    }
  }
  return std::nullopt;
}

void WriteHint(Writer& errOut, const Error& err, const HintSetting& setting) {
  if (auto text = HintFor(err, setting)) {
    Painter(errOut).Write(Colour::kDim, "hint: " + *text + "\n");
  }
}

std::string SpanInWords(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const Unit& u : kUnits) {
    if (seconds >= u.seconds || u.seconds == 1) {
      std::int64_t n = seconds / u.seconds;
      return std::to_string(n) + " " + u.name + (n == 1 ? "" : "s");
    }
  }
  return "";
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows i-2, i-1 and i of the table of distances between prefixes.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    prev[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace tarnwick::app
