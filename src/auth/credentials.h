#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "client/client.h"

namespace tarnwick::auth {

// The user's stored sign-in, the record of credentials.json.
struct Credentials {
  std::string AccessToken;   // access_token
  std::string RefreshToken;  // refresh_token
  Time ExpiresAt;            // expires_at; the zero time when the file has none
  std::string TokenType;     // token_type; "Bearer" when the service named none
};

// Where `auth status` would take its tokens from.
struct Status {
  std::string Source;             // "injected", "stored_credentials" or "none"
  std::optional<Time> ExpiresAt;  // the stored expiry; absent when there is none
  bool HasRefresh = false;        // a non-blank refresh token is stored
  std::string APIURL;             // the base URL the caller passed in
  bool InjectedUsed = false;      // a lab token was found on this machine
};

// A usable user access token and the stored record it came from.
struct UserToken {
  std::string AccessToken;
  Credentials Record;
};

// Reads the wall clock; tests pass a fixed or stepping clock.
using Clock = std::function<Time()>;

// Tokens whose expiry lies no more than this many seconds ahead are refreshed
// before use.
inline constexpr std::int64_t kRefreshLeewaySeconds = 15;

// The path of credentials.json: APPDATA (trimmed) joined with
// "tarnwick/credentials.json". Elsewhere than Windows, when APPDATA is blank,
// $XDG_CONFIG_HOME/tarnwick or else $HOME/.config/tarnwick is used instead.
// Fails with "APPDATA is not set" when none of them gives a directory.
ErrorOr<std::string> CredentialsPath();

// The exact bytes of the file for `c`: four keys in fixed order, two-space
// indentation, `expires_at` in UTC, no line break at the end. Fails only when
// the expiry cannot be written as RFC 3339 text (a year outside 0 to 9999).
ErrorOr<std::string> EncodeCredentials(const Credentials& c);

// Parses the file's text. Keys match exactly or else without regard to case,
// the last matching key wins, unknown keys are ignored; `expires_at` must be
// RFC 3339 text with any zone offset.
ErrorOr<Credentials> DecodeCredentials(std::string_view text);

// Reads and parses the credentials file. A missing file answers IsNotExist();
// anything but a regular file of at most 1 MiB is refused unread. Every other
// failure carries DamagedFile (auth/failures.h) with the file's path.
ErrorOr<Credentials> LoadCredentials();

// Writes the credentials file, creating its directory (mode 0755) as needed.
// The file is replaced whole (platform::SaveFile): a crash leaves the old or
// the new one, a link at its place stays a link, a new file gets mode 0600,
// an existing one keeps its mode and owner.
ErrorOr<void> SaveCredentials(const Credentials& c);

// The stored access token when its expiry lies more than 15 seconds after
// `now()`; otherwise the token is refreshed through `api`, saved, and the new
// one returned. The refresh holds "credentials.json.lock" beside the file
// (waiting up to 10 seconds for another process's refresh, then going ahead
// without it) and reads the file again first: a token that another process
// has refreshed meanwhile is used as it is. A load failure reads
// "load credentials: ..." and keeps the cause reachable; refresh and save
// failures come back unchanged. The failures that only a new sign-in mends (no
// file, no access token, expired without a refresh token) carry SignInNeeded.
ErrorOr<UserToken> ResolveUserAccessToken(const Context& ctx, const client::Client& api,
                                          const Clock& now = &Time::Now);

// The auth status for `apiURL`. Makes no request and writes nothing; every
// failure to load the credentials shows as Source "none".
Status BuildStatus(std::string_view apiURL);

// `now` plus `seconds`, with `seconds` held to a range that cannot overflow;
// an expiry that far out fails later, when the record is encoded.
Time ExpiryAfter(const Time& now, std::int64_t seconds);

}  // namespace tarnwick::auth
