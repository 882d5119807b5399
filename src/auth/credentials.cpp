#include "auth/credentials.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "auth/failures.h"
#include "auth/lab_context.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "client/url.h"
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

// The issuer file beside credentials.json, and the most it may hold.
constexpr std::string_view kIssuerFileName = "credentials.issuer";
constexpr std::size_t kMaxIssuerBytes = std::size_t{64} * 1024;

// How long a refresh waits for another process's refresh to end: longer
// than one refresh request may take, so that a holder that is still working
// is never cut short.
constexpr auto kRefreshLockWait = client::kRequestTimeout + std::chrono::seconds(10);

// The expiry: an RFC 3339 time, which fails with the time reader's own
// message when the text is not one.
class ExpiryField final : public json::FieldTarget {
 public:
  explicit ExpiryField(std::string_view key) : FieldTarget(key) {}
  void Bind(Time& out) { out_ = &out; }
  ErrorOr<void> OnString(std::string_view s) override {
    TW_ASSIGN_OR_RETURN(*out_, ParseRFC3339(s));
    return {};
  }

 private:
  Error Mismatch(json::Value::Kind kind) const override { return TypeError(kind, "string"); }
  Time* out_ = nullptr;
};

}  // namespace

// The keys of credentials.json, in the order they are written.
constexpr auto FieldsOf(const Credentials*) {
  using C = Credentials;
  return std::tuple{json::Key("access_token", &C::AccessToken),
                    json::Key("refresh_token", &C::RefreshToken),
                    json::Key<C, Time, ExpiryField>("expires_at", &C::ExpiresAt),
                    json::Key("token_type", &C::TokenType)};
}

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
  Credentials in_utc = c;
  in_utc.ExpiresAt = expires;
  json::Encoder enc(json::Encoder::Style::kIndented);
  json::EncodeValue(enc, in_utc);
  return enc.Take();
}

ErrorOr<Credentials> DecodeCredentials(std::string_view text) {
  Credentials c;
  TW_RETURN_IF_ERROR(json::DecodeRecord(text, c));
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

ErrorOr<std::string> IssuerPath() {
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  return platform::JoinPath({platform::DirName(path), kIssuerFileName});
}

namespace {

// Where the authority of `url` lies, after "scheme:" and "//": [begin, end)
// offsets, or nullopt when there is none.
std::optional<std::pair<std::size_t, std::size_t>> AuthorityRange(std::string_view url) {
  std::size_t at = 0;
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon < url.find_first_of("/?#")) {
    at = colon + 1;
  }
  if (url.substr(at, 2) != "//") {
    return std::nullopt;
  }
  at += 2;
  std::size_t end = url.find_first_of("/?#", at);
  return std::make_pair(at, end == std::string_view::npos ? url.size() : end);
}

// `url` with its user information (a user name, a password) replaced by
// `with`: empty to drop it, "***" to show that there was one.
std::string ReplaceUserInfo(std::string_view url, std::string_view with) {
  auto authority = AuthorityRange(url);
  if (!authority) {
    return std::string(url);
  }
  std::string_view text = url.substr(authority->first, authority->second - authority->first);
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) {
    return std::string(url);
  }
  std::string out(url.substr(0, authority->first));
  if (!with.empty()) {
    out.append(with).append("@");
  }
  out.append(url.substr(authority->first + at + 1));
  return out;
}

// The path of `url`, without query, fragment and trailing "/".
std::string_view PathOf(std::string_view url) {
  std::size_t at = 0;
  if (auto authority = AuthorityRange(url)) {
    at = authority->second;
  } else if (std::size_t colon = url.find(':');
             colon != std::string_view::npos && colon < url.find_first_of("/?#")) {
    at = colon + 1;
  }
  std::string_view path = url.substr(at);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  return path;
}

// What two addresses of one service have in common.
struct ServiceKey {
  std::string scheme, host, port, path;
  bool operator==(const ServiceKey&) const = default;
};

std::optional<ServiceKey> KeyOf(std::string_view url) {
  url = TrimSpace(url);
  auto parts = client::ParseURL(url);
  if (!parts || parts->scheme.empty()) {
    return std::nullopt;
  }
  ServiceKey key;
  key.scheme = parts->scheme;
  if (const std::optional<client::IPAddress>& ip = parts->ip; ip.has_value()) {
    // "[::1]" and "[0:0::1]" are one host.
    key.host = "ip:";
    key.host.append(ip->bytes.begin(), ip->bytes.begin() + ip->bits / 8);
  } else {
    key.host = parts->host;
  }
  auto port = parts->PortNumber();
  key.port = port ? std::to_string(*port) : parts->port;
  key.path = std::string(PathOf(url));
  return key;
}

// The address as the issuer file records it: trimmed, never with a user
// name or password.
std::string AddressForRecord(std::string_view url) {
  return ReplaceUserInfo(TrimSpace(url), "");
}

// An address as an error shows it.
std::string AddressForMessage(std::string_view url) {
  return ReplaceUserInfo(TrimSpace(url), "***");
}

}  // namespace

bool SameService(std::string_view a, std::string_view b) {
  auto ka = KeyOf(a);
  auto kb = KeyOf(b);
  return ka && kb && *ka == *kb;
}

ErrorOr<void> CheckIssuer(std::string_view apiURL) {
  TW_ASSIGN_OR_RETURN(std::string path, IssuerPath());
  auto text = platform::ReadFile(path, kMaxIssuerBytes);
  if (!text && text.error().IsNotExist()) {
    return {};
  }
  auto fail = [](std::string message) {
    return Fail(Error::WithDetail(std::move(message), SignInOfAnotherService{}));
  };
  if (!text) {
    return fail("the service that issued the stored sign-in is unknown (" + text.error().message() +
                ")");
  }
  std::string_view issuer = TrimSpace(*text);
  if (!KeyOf(issuer)) {
    return fail("the service that issued the stored sign-in is unknown (" + path +
                " holds no service address)");
  }
  if (SameService(issuer, apiURL)) {
    return {};
  }
  return fail("the stored sign-in was issued by " + AddressForMessage(issuer) +
              ", not by the service in force, " + AddressForMessage(apiURL));
}

ErrorOr<std::string> StoredIssuer() {
  TW_ASSIGN_OR_RETURN(std::string path, IssuerPath());
  auto text = platform::ReadFile(path, kMaxIssuerBytes);
  if (!text && text.error().IsNotExist()) {
    return std::string();
  }
  TW_RETURN_IF_ERROR(text);
  return AddressForMessage(*text);
}

namespace {

// A save of the credentials file and, after it, the issuer file, with the
// room of both made ahead.
struct PreparedSave {
  platform::PendingSave credentials;
  std::optional<platform::PendingSave> issuer;  // absent: the issuer file goes
  std::string issuer_path;
  std::string issuer_line;
};

ErrorOr<PreparedSave> PrepareSave(std::size_t room, std::string_view issuer) {
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  TW_RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  TW_ASSIGN_OR_RETURN(std::string issuer_path, IssuerPath());
  TW_ASSIGN_OR_RETURN(platform::PendingSave credentials,
                      platform::PendingSave::Prepare(path, room, 0600));
  PreparedSave save{std::move(credentials), std::nullopt, std::move(issuer_path), ""};
  if (!IsBlank(issuer)) {
    save.issuer_line = AddressForRecord(issuer) + "\n";
    TW_ASSIGN_OR_RETURN(save.issuer, platform::PendingSave::Prepare(save.issuer_path,
                                                                    save.issuer_line.size(), 0600));
  }
  return save;
}

// Puts the record in place, then the issuer file beside it.
ErrorOr<void> CommitSave(PreparedSave& save, std::string_view data) {
  if (!save.issuer) {
    // A record of unknown origin must not keep the name of an earlier one's
    // service, which would turn its owner away from their own.
    if (auto removed = platform::RemoveFile(save.issuer_path);
        !removed && !removed.error().IsNotExist()) {
      return Fail(removed.error());
    }
  }
  TW_RETURN_IF_ERROR(save.credentials.Commit(data));
  if (save.issuer) {
    TW_RETURN_IF_ERROR(save.issuer->Commit(save.issuer_line));
  }
  return {};
}

}  // namespace

ErrorOr<void> SaveCredentials(const Credentials& c, std::string_view issuer) {
  // Replaced whole, not rewritten in place: a process that died between
  // truncating and writing would lose the refresh token, and so the sign-in.
  TW_ASSIGN_OR_RETURN(std::string data, EncodeCredentials(c));
  TW_ASSIGN_OR_RETURN(PreparedSave save, PrepareSave(data.size(), issuer));
  return CommitSave(save, data);
}

Time ExpiryAfter(const Time& now, std::int64_t seconds) {
  return now.AddSeconds(std::clamp(seconds, -kMaxLifetimeSeconds, kMaxLifetimeSeconds));
}

namespace {

// The failure of a sign-in that needs renewing and has nothing to renew it
// with.
Error RefreshTokenMissing(const Credentials& stored) {
  return Error::WithDetail("refresh token is missing",
                           SignInNeeded(SignInNeeded::Why::kExpired, stored.ExpiresAt));
}

// The stored token itself when it outlives the leeway.
bool StillFresh(const Credentials& c, const Clock& now) {
  return c.ExpiresAt > now().UTC().AddSeconds(kRefreshLeewaySeconds);
}

ErrorOr<Credentials> LoadForUse() {
  auto loaded = LoadCredentials();
  if (!loaded) {
    std::string text = "load credentials: " + loaded.error().message();
    if (loaded.error().IsNotExist()) {
      return Fail(Error::WithDetail(
          std::move(text), SignInNeeded(SignInNeeded::Why::kNeverSignedIn), loaded.error()));
    }
    return Fail(Error::WithCause(std::move(text), loaded.error()));
  }
  if (IsBlank(loaded->AccessToken)) {
    return Fail(Error::WithDetail("access token is missing",
                                  SignInNeeded(SignInNeeded::Why::kNoAccessToken)));
  }
  return loaded;
}

// The room a refresh keeps on disk for the new record before it asks for
// it: the new tokens are not known yet, but they are about as long as the
// ones they replace.
std::size_t RoomForRefresh(std::size_t stored_bytes) {
  constexpr std::size_t kMinimum = std::size_t{64} * 1024;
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

// What a wait for the lock at `lock_path` tells `notice` after a second.
std::function<void()> TellLongWait(const Notice& notice, const std::string& lock_path) {
  if (!notice) {
    return {};
  }
  return [notice, lock_path] {
    notice("waiting for another tarnwick command to finish refreshing the sign-in (" + lock_path +
           ")");
  };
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
  TW_RETURN_IF_ERROR(CheckIssuer(api.baseURL()));
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail(RefreshTokenMissing(stored));
  }
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  // The new pair must have its place on disk before the refresh token is
  // spent: a refresh whose answer cannot be saved would leave a stored
  // refresh token that the service no longer takes.
  TW_ASSIGN_OR_RETURN(std::string stored_text, EncodeCredentials(stored));
  // The refreshed pair comes from the service in force, which the issuer
  // file then names (it did already, unless the sign-in predates it).
  auto pending = PrepareSave(RoomForRefresh(stored_text.size()), api.baseURL());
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
  auto lock = platform::FileLock::Acquire(ctx, lock_path, kRefreshLockWait,
                                          TellLongWait(notice, lock_path));
  if (!lock) {
    return WithoutRefresh(stored, now, lock.error(), notice);
  }
  // Another command may have refreshed, or signed in elsewhere, meanwhile.
  TW_ASSIGN_OR_RETURN(stored, LoadForUse());
  TW_RETURN_IF_ERROR(CheckIssuer(api.baseURL()));
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail(RefreshTokenMissing(stored));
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
  TW_RETURN_IF_ERROR(CommitSave(*pending, data));
  return UserToken{next.AccessToken, std::move(next)};
}

ErrorOr<SignOut> RemoveSignIn(const Context& ctx, const Notice& notice) {
  SignOut out;
  TW_ASSIGN_OR_RETURN(out.path, CredentialsPath());
  TW_ASSIGN_OR_RETURN(std::string issuer_path, IssuerPath());
  const std::string lock_path = out.path + ".lock";
  // Without the lock (a planted directory in its place, say) the files go
  // all the same: signing out is what was asked for.
  auto lock = platform::FileLock::Acquire(ctx, lock_path, kRefreshLockWait,
                                          TellLongWait(notice, lock_path));
  auto remove = [](const std::string& path) -> ErrorOr<bool> {
    auto removed = platform::RemoveFile(path);
    if (!removed && removed.error().IsNotExist()) {
      return false;
    }
    if (!removed) {
      return Fail(removed.error());
    }
    return true;
  };
  TW_ASSIGN_OR_RETURN(out.removed, remove(out.path));
  TW_RETURN_IF_ERROR(remove(issuer_path));
  if (lock) {
    TW_RETURN_IF_ERROR(remove(lock_path));
  }
  return out;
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
