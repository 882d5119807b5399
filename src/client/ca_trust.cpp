/*
 * Settles which certificate file and directory verify the service. FromProcess captures the
 * environment, and ChooseCaLocations weighs that against the HTTP library's built-in locations. A
 * directory is scanned for hash links only when no variable is set to a non-blank value.
 */
#include "client/ca_trust.h"

#include "base/text.h"
#include "platform/dir.h"
#include "platform/env.h"

namespace tarnwick::client {
namespace {

// The value when it is set and not blank.
const std::string* Given(const std::optional<std::string>& value) {
  // The pointer leads into `value`, so it is good only while the caller's optional lives.
  return value && !IsBlank(*value) ? &*value : nullptr;
}

}  // namespace

CaEnvironment CaEnvironment::FromProcess() {
  return CaEnvironment{platform::GetEnv("SSL_CERT_FILE"), platform::GetEnv("SSL_CERT_DIR"),
                       platform::GetEnv("CURL_CA_BUNDLE")};
}

bool IsHashLinkName(std::string_view name) {
  // Ten is the shortest match, as in "3513523f.0"; testing the size first keeps name[8] in range.
  if (name.size() < 10 || name[8] != '.') {
    return false;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (!IsHexDigit(name[i])) {
      return false;
    }
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return true;
}

bool HoldsHashLinks(const std::string& dir) {
  if (dir.empty()) {
    return false;
  }
  auto found = platform::AnyDirEntry(dir, &IsHashLinkName);
  // A scan without a result counts as no links, so the choice falls back to `builtin`.
  return found && *found;
}

std::optional<CaLocations> ChooseCaLocations(const CaEnvironment& env,
                                             const std::optional<CaLocations>& builtin,
                                             const std::string& systemDir) {
  const std::string* bundle = Given(env.curl_ca_bundle);
  const std::string* file = Given(env.ssl_cert_file);
  const std::string* dir = Given(env.ssl_cert_dir);
  if (bundle != nullptr || file != nullptr || dir != nullptr) {
    CaLocations chosen;
    if (bundle != nullptr) {
      chosen.file = *bundle;
    } else if (file != nullptr) {
      chosen.file = *file;
    }
    if (dir != nullptr) {
      chosen.dir = *dir;
    }
    return chosen;
  }
  // Only one directory is tried: a built-in one without links does not lead on to `systemDir`.
  const std::string& hashed = builtin && !builtin->dir.empty() ? builtin->dir : systemDir;
  if (HoldsHashLinks(hashed)) {
    return CaLocations{"", hashed};
  }
  return builtin;
}

}  // namespace tarnwick::client
