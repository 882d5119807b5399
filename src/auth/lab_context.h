#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::auth {

// The record stored in meta.json: {"lab_session_id":"..."}.
struct LabMeta {
  std::string LabSessionID;
};

// The lab token found on this machine and where it came from.
struct InjectedToken {
  std::string token;   // trimmed; empty when no lab token was found
  std::string source;  // "env" or "file"; empty when no lab token was found
  std::string path;    // for "file": the session.token it was read from
};

// The lab token from LAB_SESSION_TOKEN, else from the first session.token that
// exists (the lab base directory, then the fixed fallback directory). Never
// fails: every problem shows as an empty token.
InjectedToken ResolveInjectedLabToken();

// The trimmed lab session id from the first meta.json that exists (a regular
// file of at most 1 MiB). Search, read and parse errors keep their text (a
// missing file answers IsNotExist()); a blank or missing id fails with
// "lab_session_id is missing in meta.json". A file found but not usable
// carries DamagedFile (auth/failures.h) with its path.
ErrorOr<std::string> ResolveLabSessionIDFromMeta();

// The trimmed lab session id in the text of a meta.json file. Parse errors
// are returned unchanged; a blank or missing id fails with
// "lab_session_id is missing in meta.json".
ErrorOr<std::string> DecodeLabSessionID(std::string_view text);

// Path of session.token in the lab base directory, or "" without a home.
std::string InjectedTokenPath();
// Path of meta.json in the lab base directory, or "" without a home.
std::string MetaPath();

// Writes meta.json and session.token into the lab base directory (created
// with mode 0755 as needed). Each file is replaced whole (platform::SaveFile);
// a new file gets mode 0600.
ErrorOr<void> SaveLabContext(std::string_view labSessionID, std::string_view labToken);

// The home directory joined with ".tarnwick/lab", or "" when there is no home.
std::string labBaseDir();

// The first entry of `paths` that exists (a directory counts); blank entries
// are skipped. Stops at the first error other than file-does-not-exist; when
// none exists, returns the file-does-not-exist error.
ErrorOr<std::string> firstReadablePath(const std::vector<std::string>& paths);

// Replaces the fixed read-only fallback directory (tests only; "" restores the
// default).
void SetLabFallbackDirForTesting(std::string dir);

}  // namespace tarnwick::auth
