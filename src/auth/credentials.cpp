#include "auth/credentials.h"

#include <algorithm>
#include <chrono>

#include "auth/lab_context.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::auth {
namespace {

constexpr std::string_view kDefaultTokenType = "Bearer";

// RFC 3339 has four-digit years: 0000-01-01T00:00:00Z up to the end of 9999.
constexpr std::int64_t kFirstWritableSecond = -62167219200;
constexpr std::int64_t kFirstUnwritableSecond = 253402300800;

// Far enough to leave the writable range from any writable time, small enough
// that adding it to one cannot overflow.
constexpr std::int64_t kMaxLifetimeSeconds = std::int64_t{1} << 40;

// Far above any real credentials file; a larger one is refused unread.
constexpr std::size_t kMaxCredentialsBytes = std::size_t{1} << 20;

// How long a refresh waits for another process's refresh to end: longer
// than one refresh request may take, so that a holder that is still working
// is never cut short.
constexpr auto kRefreshLockWait = client::kRequestTimeout + std::chrono::seconds(10);

ErrorOr<void> ReadExpiry(const json::Value& v, Time& out) {
  if (v.is_null()) {
    return {};
  }
  std::string text;
  TW_RETURN_IF_ERROR(json::ReadString(v, "expires_at", text));
  TW_ASSIGN_OR_RETURN(out, ParseRFC3339(text));
  return {};
}

}  // namespace

ErrorOr<std::string> CredentialsPath() {
  TW_ASSIGN_OR_RETURN(std::string dir, platform::UserConfigDir());
  return platform::JoinPath({dir, "tarnwick", "credentials.json"});
}

ErrorOr<std::string> EncodeCredentials(const Credentials& c) {
  Time expires = c.ExpiresAt.UTC();
  if (expires.unix_seconds() < kFirstWritableSecond ||
      expires.unix_seconds() >= kFirstUnwritableSecond) {
    return Fail("encode credentials: expires_at year outside of range [0,9999]");
  }
  std::string out = "{\n";
  out += "  \"access_token\": " + json::QuoteString(c.AccessToken) + ",\n";
  out += "  \"refresh_token\": " + json::QuoteString(c.RefreshToken) + ",\n";
  out += "  \"expires_at\": " + json::QuoteString(FormatRFC3339Nano(expires)) + ",\n";
  out += "  \"token_type\": " + json::QuoteString(c.TokenType) + "\n";
  out += "}";
  return out;
}

ErrorOr<Credentials> DecodeCredentials(std::string_view text) {
  TW_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  Credentials c;
  TW_RETURN_IF_ERROR(json::ReadObject(
      v, {
             {"access_token",
              [&](const json::Value& f) {
                return json::ReadString(f, "access_token", c.AccessToken);
              }},
             {"refresh_token",
              [&](const json::Value& f) {
                return json::ReadString(f, "refresh_token", c.RefreshToken);
              }},
             {"expires_at", [&](const json::Value& f) { return ReadExpiry(f, c.ExpiresAt); }},
             {"token_type",
              [&](const json::Value& f) { return json::ReadString(f, "token_type", c.TokenType); }},
         }));
  return c;
}

ErrorOr<Credentials> LoadCredentials() {
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  TW_ASSIGN_OR_RETURN(std::string text, platform::ReadFile(path, kMaxCredentialsBytes));
  return DecodeCredentials(text);
}

ErrorOr<void> SaveCredentials(const Credentials& c) {
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  TW_RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  TW_ASSIGN_OR_RETURN(std::string data, EncodeCredentials(c));
  // Replaced whole, not rewritten in place: a process that died between
  // truncating and writing would lose the refresh token, and so the sign-in.
  return platform::SaveFile(path, data, 0600);
}

Time ExpiryAfter(const Time& now, std::int64_t seconds) {
  return now.AddSeconds(std::clamp(seconds, -kMaxLifetimeSeconds, kMaxLifetimeSeconds));
}

namespace {

// The stored token itself when it outlives the leeway.
bool StillFresh(const Credentials& c, const Clock& now) {
  return c.ExpiresAt > now().UTC().AddSeconds(kRefreshLeewaySeconds);
}

ErrorOr<Credentials> LoadForUse() {
  auto loaded = LoadCredentials();
  if (!loaded) {
    return Fail(Error::Wrap("load credentials: ", loaded.error()));
  }
  if (IsBlank(loaded->AccessToken)) {
    return Fail("access token is missing");
  }
  return loaded;
}

// The room a refresh keeps on disk for the new record before it asks for
// it: the new tokens are not known yet, but they are about as long as the
// ones they replace.
std::size_t RoomForRefresh(std::size_t stored_bytes) {
  constexpr std::size_t kMinimum = 64 * 1024;
  return std::max(kMinimum, 4 * stored_bytes);
}

// When a refresh cannot be done safely: the stored token while it has not
// expired (a note on the terminal says why it is not renewed), else a
// failure that says why, with the stored sign-in left as it was.
ErrorOr<UserToken> WithoutRefresh(const Credentials& stored, const Clock& now, const Error& why,
                                  const Notice& notice) {
  if (stored.ExpiresAt > now().UTC()) {
    if (notice) {
      notice("note: the sign-in was not renewed and expires at " +
             FormatRFC3339(stored.ExpiresAt.UTC()) + ": " + why.message());
    }
    return UserToken{stored.AccessToken, stored};
  }
  return Fail("sign-in not refreshed, the stored one is kept: " + why.message());
}

}  // namespace

void NoticeOnTerminal(std::string_view line) {
  if (platform::StderrIsTerminal()) {
    platform::Stderr().Write(std::string(line) + "\n");
  }
}

ErrorOr<UserToken> ResolveUserAccessToken(const Context& ctx, const client::Client& api,
                                          const Clock& now, const Notice& notice) {
  TW_ASSIGN_OR_RETURN(Credentials stored, LoadForUse());
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail("refresh token is missing");
  }
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  // The new pair must have its place on disk before the refresh token is
  // spent: a refresh whose answer cannot be saved would leave a stored
  // refresh token that the service no longer takes.
  TW_ASSIGN_OR_RETURN(std::string stored_text, EncodeCredentials(stored));
  auto pending = platform::PendingSave::Prepare(path, RoomForRefresh(stored_text.size()), 0600);
  if (!pending) {
    return WithoutRefresh(stored, now, pending.error(), notice);
  }
  // The service hands out a new refresh token with every refresh and takes
  // each one only once, so commands that refresh at the same time take turns:
  // the one that waited finds the token its predecessor saved and uses it.
  // A refresh without its turn could spend a refresh token that another one
  // has just spent, and lose the sign-in for both: without the lock (a
  // planted directory, FIFO or link in its place, a lock file that may not
  // be opened, a holder that does not let go) nothing is sent.
  const std::string lock_path = path + ".lock";
  auto lock = platform::FileLock::Acquire(ctx, lock_path, kRefreshLockWait, [&] {
    if (notice) {
      notice("waiting for another tarnwick command to finish refreshing the sign-in (" + lock_path +
             ")");
    }
  });
  if (!lock) {
    return WithoutRefresh(stored, now, lock.error(), notice);
  }
  TW_ASSIGN_OR_RETURN(stored, LoadForUse());
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail("refresh token is missing");
  }
  TW_ASSIGN_OR_RETURN(client::RefreshResponse r, api.RefreshByBody(ctx, stored.RefreshToken));
  // An answer without any token (an empty body, "{}") is no sign-in at all:
  // saving it would wipe a working one.
  if (r.AccessToken.empty() && r.RefreshToken.empty()) {
    return Fail("refresh: the service's answer carried no token; the stored sign-in is kept");
  }
  // Otherwise the answer is taken as it comes: a missing refresh token
  // replaces the stored one, so the next expiry needs a new sign-in.
  Credentials next;
  next.AccessToken = r.AccessToken;
  next.RefreshToken = r.RefreshToken;
  next.ExpiresAt = ExpiryAfter(now().UTC(), r.ExpiresIn);
  next.TokenType = r.TokenType.empty() ? std::string(kDefaultTokenType) : r.TokenType;
  TW_ASSIGN_OR_RETURN(std::string data, EncodeCredentials(next));
  TW_RETURN_IF_ERROR(pending->Commit(data));
  return UserToken{next.AccessToken, std::move(next)};
}

Status BuildStatus(std::string_view apiURL) {
  Status st;
  st.APIURL = std::string(apiURL);
  if (!ResolveInjectedLabToken().token.empty()) {
    st.Source = "injected";
    st.InjectedUsed = true;
    return st;
  }
  auto loaded = LoadCredentials();
  if (!loaded) {
    st.Source = "none";
    return st;
  }
  st.Source = "stored_credentials";
  st.HasRefresh = !IsBlank(loaded->RefreshToken);
  if (!loaded->ExpiresAt.IsZero()) {
    st.ExpiresAt = loaded->ExpiresAt;
  }
  return st;
}

}  // namespace tarnwick::auth
