#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick::service {

// The format version this service writes and reads.
inline constexpr std::int64_t kStateVersion = 1;

// What the service keeps across a restart: the learner, the sign-ins and the
// lab sessions with their progress. Device sign-ins under way and
// verification forms are not kept; they last minutes.
struct SavedState {
  struct AccessToken {
    std::string token;
    std::string user_id;
    Time expires_at;
  };
  struct RefreshToken {
    std::string token;
    std::string user_id;
  };
  struct Session {
    std::string id;
    std::string lab_id;    // the lab is found again by id,
    std::string lab_slug;  // or by slug when its id changed
    std::string user_id;
    std::string lab_token;
    Time expires_at;
    std::string mode;
    std::string status;
    std::uint64_t started = 0;
    std::map<std::string, bool> results;
  };

  std::string user_id;
  std::uint64_t sessions_started = 0;
  std::vector<AccessToken> access_tokens;
  std::vector<RefreshToken> refresh_tokens;
  std::vector<Session> sessions;
};

// The state as the file holds it: one JSON object with a "version".
std::string EncodeState(const SavedState& state);

// Reads the text of a state file. Errors name the place in it
// ("sessions[0].lab_token: is required"), never a token.
ErrorOr<SavedState> DecodeState(std::string_view text);

// Reads the state file at `path`: nullopt when there is none yet. A file
// that cannot be read, is damaged or has another format version is an
// error that reads "state file PATH: ...".
ErrorOr<std::optional<SavedState>> ReadStateFile(const std::string& path);

// Replaces the state file atomically; a new file is readable by its owner
// only, since it holds tokens.
ErrorOr<void> WriteStateFile(const std::string& path, const SavedState& state);

}  // namespace tarnwick::service
