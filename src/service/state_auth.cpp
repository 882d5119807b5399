// Device sign-in, token refresh and the user's own identity.
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "service/state.h"
#include "service/tokens.h"

namespace tarnwick::service {
namespace {

// Polls may arrive this much early and still count as waiting the interval,
// so that clock steps and scheduling jitter do not earn a well-behaved client
// a slow_down.
constexpr std::int64_t kPollToleranceMillis = 250;
// How long a verification form stays usable.
constexpr std::int64_t kFormTokenSeconds = 600;
// How long a finished or expired sign-in is remembered, so that a late poll
// still learns that its code expired instead of hearing "unknown".
constexpr std::int64_t kGrantMemorySeconds = 600;

// Subtracts whole seconds and nanoseconds separately, so the nanosecond part may be negative: from
// 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms. The result is negative when the clock stepped back.
std::int64_t MillisBetween(const Time& from, const Time& to) {
  return (to.unix_seconds() - from.unix_seconds()) * 1000 + (to.nanos() - from.nanos()) / 1000000;
}

ApiFailure RandomFailure() {
  return {500, "server_error", "cannot make a random token"};
}

}  // namespace

// Multiplies before dividing, since passed / total in integers would give 0 until all tasks
// passed: 2 of 3 gives 200 / 3 = 66. A lab without tasks counts as 0 percent.
std::int64_t ProgressPercent(std::size_t passed, std::size_t total) {
  if (total == 0) {
    return 0;
  }
  return static_cast<std::int64_t>(passed * 100 / total);
}

ServiceState::ServiceState(ServiceSettings settings, std::vector<LabDefinition> labs, Clock clock,
                           Notes notes, std::string user_id)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      notes_(std::move(notes)),
      user_id_(std::move(user_id)) {
  // Keeps the order of labs, because a session refers to its lab by index into labs_.
  for (auto& lab : labs) {
    // Copied out before the move on the next line, which leaves the stamp in a moved-from state.
    std::optional<platform::FileStamp> seen = lab.stamp;
    labs_.push_back(LabSource{std::move(lab), seen, false});
  }
}

ErrorOr<std::unique_ptr<ServiceState>> ServiceState::Create(ServiceSettings settings,
                                                            std::vector<LabDefinition> labs,
                                                            Clock clock, Notes notes) {
  std::optional<SavedState> saved;
  if (!settings.state_file.empty()) {
    TW_ASSIGN_OR_RETURN(saved, ReadStateFile(settings.state_file));
  }
  std::string user_id;
  // The user id is taken over from the state file, so tokens and sessions saved under it still
  // belong to the same user after a restart. A fresh id is made only when nothing was saved.
  if (saved) {
    user_id = saved->user_id;
  } else {
    TW_ASSIGN_OR_RETURN(user_id, NewUUID());
  }
  std::unique_ptr<ServiceState> state(new ServiceState(
      std::move(settings), std::move(labs), std::move(clock), std::move(notes), user_id));
  // From here on the settings are read through state, as the local ones were moved into it. No
  // lock is needed yet because no other thread can reach the object.
  if (saved) {
    state->Restore(*saved);
  } else if (!state->settings_.state_file.empty()) {
    // A new file is written at once, so that a path that cannot be written
    // stops the start rather than the first sign-in.
    if (auto written = WriteStateFile(state->settings_.state_file, state->Snapshot()); !written) {
      return Fail(Errorf("state file %s: %w", {state->settings_.state_file, written.error()}));
    }
  }
  return state;
}

// The caller must hold mu_. A grant and its user code go together, so neither map points to a
// missing entry in the other. With a lifetime of 600 seconds, a grant started at 0 expires at 600
// and is forgotten at 1200.
void ServiceState::Prune(const Time& now) {
  for (auto it = grants_.begin(); it != grants_.end();) {
    if (it->second.expires_at.AddSeconds(kGrantMemorySeconds) <= now) {
      user_codes_.erase(it->second.user_code);
      it = grants_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(form_tokens_, [&](const auto& kv) { return kv.second <= now; });
  // Expired access tokens are kept for the same extra time, which lets UserOf answer "expired"
  // rather than "not valid". Form tokens need no such delay, as UseFormToken returns false either
  // way.
  std::erase_if(access_tokens_, [&](const auto& kv) {
    return kv.second.expires_at.AddSeconds(kGrantMemorySeconds) <= now;
  });
}

Answer<client::DeviceStartResponse> ServiceState::StartDevice(std::string_view client_id) {
  if (IsBlank(client_id)) {
    return std::unexpected(ApiFailure{400, "invalid_request", "client_id is required"});
  }
  std::lock_guard lock(mu_);
  Time now = clock_();
  Prune(now);
  auto device_code = NewSecret("twd_");
  if (!device_code) {
    return std::unexpected(RandomFailure());
  }
  std::string user_code;
  // Draws again while the code is taken: user_codes_ maps each code to one device code, so a
  // duplicate would redirect a sign-in that is still remembered.
  do {
    auto code = NewUserCode();
    if (!code) {
      return std::unexpected(RandomFailure());
    }
    user_code = *code;
  } while (user_codes_.contains(user_code));

  grants_[*device_code] =
      DeviceGrant{user_code, now.AddSeconds(settings_.device_code_ttl), {}, GrantState::kPending};
  user_codes_[user_code] = *device_code;

  client::DeviceStartResponse r;
  r.DeviceCode = *device_code;
  r.UserCode = user_code;
  r.VerificationURI = settings_.base_url + "/device";
  r.VerificationURIComplete = r.VerificationURI + "?user_code=" + user_code;
  r.ExpiresIn = settings_.device_code_ttl;
  r.Interval = settings_.poll_interval;
  return r;
}

// Checks run from the most final answer to the least: unknown, used, expired, too fast, and then
// the decision itself. A device code yields tokens once.
Answer<client::DeviceTokenResponse> ServiceState::PollDeviceToken(std::string_view device_code) {
  if (device_code.empty()) {
    return std::unexpected(ApiFailure{400, "invalid_request", "device_code is required"});
  }
  std::lock_guard lock(mu_);
  Time now = clock_();
  auto it = grants_.find(std::string(device_code));
  if (it == grants_.end()) {
    return std::unexpected(ApiFailure{400, "invalid_grant", "unknown device code"});
  }
  DeviceGrant& g = it->second;
  if (g.state == GrantState::kIssued) {
    return std::unexpected(
        ApiFailure{400, "invalid_grant", "the device code has already been used"});
  }
  if (g.expires_at <= now) {
    return std::unexpected(
        ApiFailure{400, "expired_token", "the device code has expired; sign in again"});
  }
  // The time is recorded even for a poll that comes too early, so the wait restarts with it. At an
  // interval of 5 seconds the limit is 5000 - 250 = 4750 ms: a poll after 4.8 s passes, one after
  // 4.7 s gets slow_down.
  std::optional<Time> previous = std::exchange(g.last_poll, now);
  if (previous &&
      MillisBetween(*previous, now) < settings_.poll_interval * 1000 - kPollToleranceMillis) {
    return std::unexpected(ApiFailure{
        400, "slow_down",
        Format("polling too fast: wait %d seconds between polls", {settings_.poll_interval})});
  }
  switch (g.state) {
    case GrantState::kDenied:
      return std::unexpected(ApiFailure{400, "access_denied", "the sign-in was denied"});
    case GrantState::kApproved: {
      // IssueTokens prunes grants_ while g still refers into it. This grant has just passed the
      // expiry check and Prune waits 600 seconds beyond expiry, and erasing other entries of an
      // unordered_map leaves the reference valid.
      auto tokens = IssueTokens();
      if (tokens) {
        // Set only once tokens exist, so after a failure the grant stays approved and the client
        // can poll again.
        g.state = GrantState::kIssued;
      }
      return tokens;
    }
    // Only kPending arrives here, since kIssued was answered before the switch.
    case GrantState::kPending:
    case GrantState::kIssued:
      break;
  }
  // The automatic decision is taken only now, after a pending answer, so
  // that clients see the same sequence as with a person approving.
  if (settings_.auto_decision == AutoDecision::kApprove) {
    g.state = GrantState::kApproved;
  } else if (settings_.auto_decision == AutoDecision::kDeny) {
    g.state = GrantState::kDenied;
  }
  return std::unexpected(
      ApiFailure{400, "authorization_pending",
                 "waiting for the sign-in to be approved at " + settings_.base_url + "/device"});
}

Answer<void> ServiceState::DecideUserCode(std::string_view user_code, Decision decision) {
  std::lock_guard lock(mu_);
  Time now = clock_();
  // The lookup uses the normalized form of what was typed, so the keys of user_codes_ must be in
  // that form too.
  auto code = user_codes_.find(NormalizeUserCode(user_code));
  if (code == user_codes_.end()) {
    return std::unexpected(
        ApiFailure{404, "unknown_user_code", "no sign-in is waiting for this code"});
  }
  auto grant = grants_.find(code->second);
  if (grant == grants_.end()) {
    return std::unexpected(
        ApiFailure{404, "unknown_user_code", "no sign-in is waiting for this code"});
  }
  DeviceGrant& g = grant->second;
  if (g.expires_at <= now) {
    return std::unexpected(
        ApiFailure{400, "expired_token", "this code has expired; sign in again for a new one"});
  }
  // The first decision stands, whether it came from the page or from auto_decision, so a later one
  // cannot reverse it.
  if (g.state != GrantState::kPending) {
    return std::unexpected(
        ApiFailure{409, "already_decided", "this sign-in was already approved or denied"});
  }
  // Nothing is sent to the client here; its next accepted poll finds the new state.
  g.state = decision == Decision::kApprove ? GrantState::kApproved : GrantState::kDenied;
  return {};
}

Answer<std::string> ServiceState::NewFormToken() {
  std::lock_guard lock(mu_);
  Time now = clock_();
  Prune(now);
  auto token = NewSecret("twf_");
  if (!token) {
    return std::unexpected(RandomFailure());
  }
  form_tokens_[*token] = now.AddSeconds(kFormTokenSeconds);
  return *token;
}

bool ServiceState::UseFormToken(std::string_view token) {
  std::lock_guard lock(mu_);
  auto it = form_tokens_.find(std::string(token));
  if (it == form_tokens_.end()) {
    return false;
  }
  bool fresh = clock_() < it->second;
  // Erased whether fresh or expired, so a second use of the same token fails.
  form_tokens_.erase(it);
  return fresh;
}

// The caller must hold mu_, which is not recursive, so this method cannot lock it again.
Answer<client::DeviceTokenResponse> ServiceState::IssueTokens() {
  Time now = clock_();
  Prune(now);
  auto access = NewSecret("twa_");
  auto refresh = NewSecret("twr_");
  // Both secrets are made before either is stored, so a failure leaves no half pair behind.
  if (!access || !refresh) {
    return std::unexpected(RandomFailure());
  }
  access_tokens_[*access] = AccessToken{user_id_, now.AddSeconds(settings_.access_token_ttl)};
  refresh_tokens_[*refresh] = user_id_;
  client::DeviceTokenResponse r;
  r.AccessToken = *access;
  r.RefreshToken = *refresh;
  r.TokenType = "Bearer";
  r.ExpiresIn = settings_.access_token_ttl;
  // Runs after both maps are filled, so the saved state is taken with the new pair in place.
  Save();
  return r;
}

Answer<client::DeviceTokenResponse> ServiceState::Refresh(std::string_view refresh_token) {
  if (refresh_token.empty()) {
    return std::unexpected(ApiFailure{400, "invalid_request", "refresh_token is required"});
  }
  std::lock_guard lock(mu_);
  auto it = refresh_tokens_.find(std::string(refresh_token));
  if (it == refresh_tokens_.end()) {
    return std::unexpected(ApiFailure{
        401, "invalid_grant", "the refresh token is not valid (it may have been used already)"});
  }
  // Rotation: each refresh token buys exactly one new pair.
  refresh_tokens_.erase(it);
  return IssueTokens();
}

// The caller must hold mu_. Expiry is inclusive: with a lifetime of 3600 seconds, a token issued
// at 0 is refused from 3600 on.
Answer<std::string> ServiceState::UserOf(std::string_view access_token) const {
  if (access_token.empty()) {
    return std::unexpected(ApiFailure{401, "unauthorized", "a bearer token is required"});
  }
  auto it = access_tokens_.find(std::string(access_token));
  if (it == access_tokens_.end()) {
    return std::unexpected(ApiFailure{401, "invalid_token", "the access token is not valid"});
  }
  if (it->second.expires_at <= clock_()) {
    return std::unexpected(ApiFailure{401, "invalid_token", "the access token has expired"});
  }
  return it->second.user_id;
}

Answer<client::MeResponse> ServiceState::Me(std::string_view access_token) {
  std::lock_guard lock(mu_);
  auto user = UserOf(access_token);
  if (!user) {
    return std::unexpected(user.error());
  }
  return client::MeResponse{*user, settings_.username, settings_.email};
}

}  // namespace tarnwick::service
