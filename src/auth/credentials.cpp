#include "auth/credentials.h"

#include <algorithm>
#include <chrono>

#include "auth/failures.h"
#include "auth/lab_context.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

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

// How long a refresh waits for another process's refresh to end before it
// goes ahead on its own.
constexpr std::chrono::seconds kRefreshLockWait{10};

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
  auto loaded = [&]() -> ErrorOr<Credentials> {
    TW_ASSIGN_OR_RETURN(std::string text, platform::ReadFile(path, kMaxCredentialsBytes));
    return DecodeCredentials(text);
  }();
  if (!loaded && !loaded.error().IsNotExist()) {
    // Same text; the path goes along for the hint.
    return Fail(Error::WithDetail(loaded.error().message(),
                                  DamagedFile(DamagedFile::Kind::kCredentials, path),
                                  loaded.error()));
  }
  return loaded;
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
    std::string text = "load credentials: " + loaded.error().message();
    if (loaded.error().IsNotExist()) {
      return Fail(Error::WithDetail(std::move(text), SignInNeeded{}, loaded.error()));
    }
    return Fail(Error::WithCause(std::move(text), loaded.error()));
  }
  if (IsBlank(loaded->AccessToken)) {
    return Fail(Error::WithDetail("access token is missing", SignInNeeded{}));
  }
  return loaded;
}

}  // namespace

ErrorOr<UserToken> ResolveUserAccessToken(const Context& ctx, const client::Client& api,
                                          const Clock& now) {
  TW_ASSIGN_OR_RETURN(Credentials stored, LoadForUse());
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail(Error::WithDetail("refresh token is missing", SignInNeeded{}));
  }
  // The service hands out a new refresh token with every refresh and takes
  // each one only once, so commands that refresh at the same time take turns:
  // the one that waited finds the token its predecessor saved and uses it.
  // Without the lock in time (a read-only directory, a stuck holder) the
  // refresh goes ahead unserialised.
  platform::FileLock lock;
  if (auto path = CredentialsPath()) {
    if (auto taken = platform::FileLock::Acquire(ctx, *path + ".lock", kRefreshLockWait)) {
      lock = std::move(*taken);
      TW_ASSIGN_OR_RETURN(stored, LoadForUse());
      if (StillFresh(stored, now)) {
        return UserToken{stored.AccessToken, stored};
      }
      if (IsBlank(stored.RefreshToken)) {
        return Fail(Error::WithDetail("refresh token is missing", SignInNeeded{}));
      }
    }
  }
  TW_ASSIGN_OR_RETURN(client::RefreshResponse r, api.RefreshByBody(ctx, stored.RefreshToken));
  // The answer is taken as it comes: a missing refresh token replaces the
  // stored one, so the next expiry needs a new sign-in.
  Credentials next;
  next.AccessToken = r.AccessToken;
  next.RefreshToken = r.RefreshToken;
  next.ExpiresAt = ExpiryAfter(now().UTC(), r.ExpiresIn);
  next.TokenType = r.TokenType.empty() ? std::string(kDefaultTokenType) : r.TokenType;
  TW_RETURN_IF_ERROR(SaveCredentials(next));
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
