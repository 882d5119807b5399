#pragma once

#include <string>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick::auth {

// The typed details that the sign-in and lab context failures carry, so that
// callers (the hints on a terminal) tell them apart without reading text.

// No usable sign-in is stored: no credentials file, no access token in it,
// or an expired token without a refresh token. `why` tells them apart where
// the failure arises (kUnknown where it does not say).
struct SignInNeeded final : ErrorDetail {
  enum class Why {
    kUnknown,
    kNeverSignedIn,  // no credentials file
    kNoAccessToken,  // a file without an access token
    kExpired,        // expired (or no expiry stored) and no refresh token
  };
  SignInNeeded() = default;
  explicit SignInNeeded(Why w, Time at = {}) : why(w), expired_at(at) {}
  Why why = Why::kUnknown;
  Time expired_at;  // for kExpired: the stored expiry; the zero time when none
};

// No lab session on this machine: no lab token or no meta.json.
struct NoLabSession final : ErrorDetail {};

// A stored file exists but cannot be used: not readable as a regular file
// of its size limit, not JSON, or without the value it must hold.
struct DamagedFile final : ErrorDetail {
  enum class Kind {
    kCredentials,  // credentials.json: `tarnwick login` writes it again
    kLabContext,   // meta.json: `tarnwick start` writes it again
  };
  DamagedFile(Kind k, std::string p) : kind(k), path(std::move(p)) {}
  Kind kind;
  std::string path;
};

}  // namespace tarnwick::auth
