#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "client/client.h"

namespace tarnwick::auth {

// The user's stored sign-in, the record of credentials.json.
struct Credentials {
  std::string AccessToken;
  std::string RefreshToken;
  Time ExpiresAt;         // the zero time when the file has none
  std::string TokenType;  // "Bearer" when the service named none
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

// Takes one line for a person at the terminal (what is waited for, why a
// token is not renewed); never anything that scripts read.
using Notice = std::function<void(std::string_view line)>;

// Writes the line to standard error when that is a terminal; else nothing.
void NoticeOnTerminal(std::string_view line);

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
// an existing one keeps its mode and owner. Then, the same way, the issuer
// file beside it records `issuer`, the address of the service that issued
// the record (without user name or password); an empty `issuer` removes it.
// The save takes the lock that refreshes take (see ResolveUserAccessToken),
// so that a refresh running now cannot put the pair of an earlier sign-in
// over it, and removes what killed saves left beside the files.
ErrorOr<void> SaveCredentials(const Context& ctx, const Credentials& c,
                              std::string_view issuer = {});

// The file beside credentials.json that names the service that issued the
// stored sign-in: "credentials.issuer", one line with its address. The
// credentials file itself keeps its four keys, which other programs read.
ErrorOr<std::string> IssuerPath();

// True when the two service addresses name one service: the same scheme,
// host (in lower case; an IP literal by its address), port (the scheme's
// default when none is written) and path (without trailing "/"). User
// information, query and fragment play no part. False when either does not
// parse.
bool SameService(std::string_view a, std::string_view b);

// Carried by the error of a stored sign-in that another service issued, or
// whose issuer file cannot be read: a new sign-in mends it.
struct SignInOfAnotherService final : ErrorDetail {};

// Fails when the issuer file names a service other than `apiURL`: "the
// stored sign-in was issued by ISSUER, not by the service in force, URL: run
// tarnwick login to sign in there", both addresses shown with any user name
// or password masked. An issuer file that cannot be read or does not hold an
// address fails too. No issuer file (a sign-in saved by an older version or
// by hand) is no failure.
ErrorOr<void> CheckIssuer(std::string_view apiURL);

// The address that the issuer file names, trimmed and with any user name or
// password masked; "" when there is no issuer file. Fails when it cannot be
// read.
ErrorOr<std::string> StoredIssuer();

// The stored access token when its expiry lies more than 15 seconds after
// `now()`; otherwise the token is refreshed through `api`, saved, and the new
// one returned. Tokens go only to the service that issued them: when the
// issuer file names another service than `api`'s, the call fails before
// anything is sent (CheckIssuer). A load failure reads "load credentials: ..." and keeps the
// cause reachable; refresh and save failures come back unchanged. A refresh
// answer with neither an access token nor a refresh token fails and saves
// nothing.
//
// Before the refresh is asked for, two things must hold, or nothing is sent
// and the file stays as it was:
// - "credentials.json.lock" beside the file is held, so that commands that
//   refresh at the same time take turns (the wait lasts longer than one
//   refresh request; after a second of it `notice` is told what is waited
//   for). The file is read again once the lock is held: a token that another
//   process has refreshed meanwhile is used as it is. A lock path that is not
//   a regular file, or that may not be opened, is refused. Temporary files
//   that killed saves left are removed under it;
// - the new record's place on disk is made (platform::PendingSave), so that
//   a read-only folder or a full disk shows before the refresh token is spent.
// When either fails, the stored token is used while it has not expired, with
// a line to `notice` saying why it was not renewed; after that the call
// fails with "sign-in not refreshed, the stored one is kept: " and the
// reason, which names the file. The failures that only a new sign-in mends
// (no file, no access token, expired without a refresh token) carry
// SignInNeeded.
ErrorOr<UserToken> ResolveUserAccessToken(const Context& ctx, const client::Client& api,
                                          const Clock& now = &Time::Now,
                                          const Notice& notice = &NoticeOnTerminal);

// What RemoveSignIn found: the credentials file's path, whether there was
// one to remove, the paths removed (a link and the file it led to), and a
// file that the link led to which held no sign-in and was kept.
struct SignOut {
  std::string path;
  bool removed = false;
  std::vector<std::string> removed_paths;
  std::string kept_target;
};

// Removes the stored sign-in: credentials.json and the issuer file beside it
// (each, when it is a link, with the file it leads to if that holds what we
// stored), and the temporary files that killed saves left. It holds the
// lock meanwhile, so that a refresh running now cannot save its tokens
// again afterwards; while another command holds it past the wait, nothing is
// removed and the failure says who holds it, where the system can tell. The
// lock file itself stays, empty. Nothing stored is no failure. The lab
// context is not touched.
ErrorOr<SignOut> RemoveSignIn(const Context& ctx, const Notice& notice = &NoticeOnTerminal);

// The auth status for `apiURL`. Makes no request and writes nothing; every
// failure to load the credentials shows as Source "none".
Status BuildStatus(std::string_view apiURL);

// `now` plus `seconds`, with `seconds` held to a range that cannot overflow;
// an expiry that far out fails later, when the record is encoded.
Time ExpiryAfter(const Time& now, std::int64_t seconds);

}  // namespace tarnwick::auth
