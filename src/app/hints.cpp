#include "app/hints.h"

#include <algorithm>
#include <array>

#include "app/colour.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/failures.h"
#include "base/format.h"
#include "base/text.h"
#include "client/client.h"
#include "client/http_client.h"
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

// The hints, most specific first: the first that has something to say for
// an error is shown. A new failure gets its typed detail where it arises and
// its row here.
constexpr std::array kHints = {
    &UnknownCommandHint, &AddressHint, &TransportHint, &DamagedFileHint, &NoLabSessionHint,
    &OtherServiceHint,   &SignInHint,  &RefusedHint,   &TaskCodesHint,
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
