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

// How long a refresh, a save or a sign-out waits for another one to end:
// longer than one refresh request may take, so that a holder that is still
// working is never cut short.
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

// The lock that every change of the stored sign-in takes: a refresh, the
// save of a new sign-in, a sign-out. The file itself is never removed, so
// that everyone who takes "the" lock takes it on one file.
std::string LockPathOf(const std::string& credentials_path) {
  return credentials_path + ".lock";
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

// Takes the lock of the stored sign-in, waiting for another command's
// refresh, save or sign-out to end.
ErrorOr<platform::FileLock> LockSignIn(const Context& ctx, const std::string& credentials_path,
                                       const Notice& notice) {
  const std::string lock_path = LockPathOf(credentials_path);
  return platform::FileLock::Acquire(ctx, lock_path, kRefreshLockWait,
                                     TellLongWait(notice, lock_path));
}

// Under the lock no save of ours is running, so the temporary files that
// remain beside the two files are what killed saves left: each may hold live
// tokens, and goes.
void RemoveLeftovers(const std::string& credentials_path) {
  platform::RemoveSaveLeftovers(credentials_path);
  if (auto issuer_path = IssuerPath()) {
    platform::RemoveSaveLeftovers(*issuer_path);
  }
}

// A save of the credentials file, with its room made ahead, and then of the
// issuer file. Only one temporary file exists at a time, so a save that is
// killed leaves at most one behind (which the next one under the lock
// removes).
struct PreparedSave {
  platform::PendingSave credentials;
  std::string issuer_path;
  std::string issuer_line;  // empty: the issuer file goes
};

ErrorOr<PreparedSave> PrepareSave(const std::string& path, std::size_t room,
                                  std::string_view issuer) {
  TW_ASSIGN_OR_RETURN(std::string issuer_path, IssuerPath());
  TW_ASSIGN_OR_RETURN(platform::PendingSave credentials,
                      platform::PendingSave::Prepare(path, room, 0600));
  PreparedSave save{std::move(credentials), std::move(issuer_path), ""};
  if (!IsBlank(issuer)) {
    save.issuer_line = AddressForRecord(issuer) + "\n";
  }
  return save;
}

// Puts the record in place, then the issuer file beside it. A crash between
// the two leaves the new record beside the old issuer, which turns the new
// record away from the new service (a new sign-in mends it) but never sends
// it to the old one.
ErrorOr<void> CommitSave(PreparedSave& save, std::string_view data) {
  if (save.issuer_line.empty()) {
    // A record of unknown origin must not keep the name of an earlier one's
    // service, which would turn its owner away from their own.
    if (auto removed = platform::RemoveFile(save.issuer_path);
        !removed && !removed.error().IsNotExist()) {
      return Fail(removed.error());
    }
  }
  TW_RETURN_IF_ERROR(save.credentials.Commit(data));
  if (!save.issuer_line.empty()) {
    TW_RETURN_IF_ERROR(platform::SaveFile(save.issuer_path, save.issuer_line, 0600));
  }
  return {};
}

}  // namespace

ErrorOr<void> SaveCredentials(const Context& ctx, const Credentials& c, std::string_view issuer) {
  // Replaced whole, not rewritten in place: a process that died between
  // truncating and writing would lose the refresh token, and so the sign-in.
  TW_ASSIGN_OR_RETURN(std::string data, EncodeCredentials(c));
  TW_ASSIGN_OR_RETURN(std::string path, CredentialsPath());
  TW_RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(path), 0755));
  // A refresh running now must not put its pair over the new sign-in.
  TW_ASSIGN_OR_RETURN(platform::FileLock lock, LockSignIn(ctx, path, &NoticeOnTerminal));
  RemoveLeftovers(path);
  TW_ASSIGN_OR_RETURN(PreparedSave save, PrepareSave(path, data.size(), issuer));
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
  // The service hands out a new refresh token with every refresh and takes
  // each one only once, so commands that refresh at the same time take turns:
  // the one that waited finds the token its predecessor saved and uses it.
  // A refresh without its turn could spend a refresh token that another one
  // has just spent, and lose the sign-in for both: without the lock (a
  // planted directory, FIFO or link in its place, a lock file that may not
  // be opened, a holder that does not let go) nothing is sent.
  auto lock = LockSignIn(ctx, path, notice);
  if (!lock) {
    return WithoutRefresh(stored, now, lock.error(), notice);
  }
  // Another command may have refreshed, signed in elsewhere or signed out
  // meanwhile.
  TW_ASSIGN_OR_RETURN(stored, LoadForUse());
  TW_RETURN_IF_ERROR(CheckIssuer(api.baseURL()));
  if (StillFresh(stored, now)) {
    return UserToken{stored.AccessToken, stored};
  }
  if (IsBlank(stored.RefreshToken)) {
    return Fail(RefreshTokenMissing(stored));
  }
  RemoveLeftovers(path);
  // The new pair must have its place on disk before the refresh token is
  // spent: a refresh whose answer cannot be saved would leave a stored
  // refresh token that the service no longer takes.
  TW_ASSIGN_OR_RETURN(std::string stored_text, EncodeCredentials(stored));
  // The refreshed pair comes from the service in force, which the issuer
  // file then names (it did already, unless the sign-in predates it).
  auto pending = PrepareSave(path, RoomForRefresh(stored_text.size()), api.baseURL());
  if (!pending) {
    return WithoutRefresh(stored, now, pending.error(), notice);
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

namespace {

// Removes the stored file at `path`. When it is a link, the file it leads to
// goes as well if `holds_ours` says that it holds what we stored there (a
// link into a dotfiles folder, say); anything else it leads to is kept and
// named in `kept`.
ErrorOr<bool> RemoveStored(const std::string& path, std::size_t max_bytes,
                           const std::function<bool(std::string_view)>& holds_ours,
                           std::vector<std::string>& removed, std::string* kept) {
  auto linked = platform::FollowLinks(path);
  if (linked && linked->via_link) {
    auto text = platform::ReadFile(linked->target, max_bytes);
    if (text && holds_ours(*text)) {
      if (auto gone = platform::RemoveFile(linked->target); !gone) {
        return Fail(gone.error());
      }
      removed.push_back(linked->target);
    } else if (kept != nullptr && (text || !text.error().IsNotExist())) {
      *kept = linked->target;
    }
  }
  auto gone = platform::RemoveFile(path);
  if (!gone && gone.error().IsNotExist()) {
    return false;
  }
  if (!gone) {
    return Fail(gone.error());
  }
  removed.push_back(path);
  return true;
}

}  // namespace

ErrorOr<SignOut> RemoveSignIn(const Context& ctx, const Notice& notice) {
  SignOut out;
  TW_ASSIGN_OR_RETURN(out.path, CredentialsPath());
  TW_ASSIGN_OR_RETURN(std::string issuer_path, IssuerPath());
  // A command that holds the lock may be about to save a refreshed pair:
  // removing the files now would have it bring the sign-in back. When it
  // does not let go in time, nothing is removed. Without the lock for
  // another reason (a planted directory in its place, say) the files go all
  // the same: no command saves a sign-in without the lock.
  auto lock = LockSignIn(ctx, out.path, notice);
  if (!lock) {
    if (const auto* held = lock.error().Find<platform::LockHeld>()) {
      std::string who =
          held->holder ? "another tarnwick command (process " + std::to_string(*held->holder) + ")"
                       : std::string("another tarnwick command");
      return Fail(Error::WithCause(who + " is using the sign-in (" + LockPathOf(out.path) +
                                       "): nothing was removed; try again when it has finished",
                                   lock.error()));
    }
  }
  RemoveLeftovers(out.path);
  auto is_sign_in = [](std::string_view text) {
    auto c = DecodeCredentials(text);
    return c && (!IsBlank(c->AccessToken) || !IsBlank(c->RefreshToken));
  };
  auto is_address = [](std::string_view text) { return KeyOf(TrimSpace(text)).has_value(); };
  TW_ASSIGN_OR_RETURN(out.removed, RemoveStored(out.path, kMaxCredentialsBytes, is_sign_in,
                                                out.removed_paths, &out.kept_target));
  std::vector<std::string> issuer_removed;
  TW_RETURN_IF_ERROR(
      RemoveStored(issuer_path, kMaxIssuerBytes, is_address, issuer_removed, nullptr));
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
