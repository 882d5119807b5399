#include "auth/lab_context.h"

#include <tuple>

#include "auth/failures.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/os.h"

namespace tarnwick::auth {
namespace {

constexpr std::string_view kTokenFileName = "session.token";
constexpr std::string_view kMetaFileName = "meta.json";

// Far above any real token or meta file; a larger one is refused unread.
constexpr std::size_t kMaxLabFileBytes = std::size_t{1} << 20;

std::string& FallbackDirOverride() {
  static std::string dir;
  return dir;
}

std::string FallbackPath(std::string_view name) {
  const std::string& dir = FallbackDirOverride();
  return platform::JoinPath(
      {dir.empty() ? platform::kLabFallbackDir : std::string_view(dir), name});
}

std::string InLabBaseDir(std::string_view name) {
  std::string base = labBaseDir();
  return base.empty() ? std::string() : platform::JoinPath({base, name});
}

}  // namespace

// The key of meta.json.
constexpr auto FieldsOf(const LabMeta*) {
  return std::tuple{json::Key("lab_session_id", &LabMeta::LabSessionID)};
}

std::string labBaseDir() {
  std::string home = platform::HomeDir();
  if (IsBlank(home)) {
    return {};
  }
  // The home directory goes into the join as the environment gives it.
  return platform::JoinPath({home, ".tarnwick", "lab"});
}

std::string InjectedTokenPath() {
  return InLabBaseDir(kTokenFileName);
}

std::string MetaPath() {
  return InLabBaseDir(kMetaFileName);
}

void SetLabFallbackDirForTesting(std::string dir) {
  FallbackDirOverride() = std::move(dir);
}

ErrorOr<std::string> firstReadablePath(const std::vector<std::string>& paths) {
  std::optional<Error> not_exist;
  for (const auto& path : paths) {
    if (IsBlank(path)) {
      continue;
    }
    auto st = platform::StatPath(path);
    if (st) {
      return path;
    }
    if (!st.error().IsNotExist()) {
      // Access denied and the like: the later places are not consulted, so a
      // problem with the user's own files is not hidden by the fallback.
      return Fail(st.error());
    }
    not_exist = st.error();
  }
  return Fail(not_exist.value_or(Error::NotExist("no lab context file found")));
}

InjectedToken ResolveInjectedLabToken() {
  if (auto env = platform::GetEnv("LAB_SESSION_TOKEN")) {
    std::string_view token = TrimSpace(*env);
    if (!token.empty()) {
      return {std::string(token), "env", ""};
    }
  }
  auto path = firstReadablePath({InjectedTokenPath(), FallbackPath(kTokenFileName)});
  if (!path) {
    return {};
  }
  auto content = platform::ReadFile(*path, kMaxLabFileBytes);
  if (!content) {
    return {};
  }
  std::string_view token = TrimSpace(*content);
  if (token.empty()) {
    return {};
  }
  return {std::string(token), "file", *path};
}

ErrorOr<std::string> DecodeLabSessionID(std::string_view text) {
  LabMeta meta;
  TW_RETURN_IF_ERROR(json::DecodeRecord(text, meta));
  std::string_view id = TrimSpace(meta.LabSessionID);
  if (id.empty()) {
    return Fail("lab_session_id is missing in meta.json");
  }
  return std::string(id);
}

ErrorOr<std::string> ResolveLabSessionIDFromMeta() {
  TW_ASSIGN_OR_RETURN(std::string path,
                      firstReadablePath({MetaPath(), FallbackPath(kMetaFileName)}));
  auto id = [&]() -> ErrorOr<std::string> {
    TW_ASSIGN_OR_RETURN(std::string content, platform::ReadFile(path, kMaxLabFileBytes));
    return DecodeLabSessionID(content);
  }();
  if (!id && !id.error().IsNotExist()) {
    // Same text; the path goes along for the hint.
    return Fail(Error::WithDetail(id.error().message(),
                                  DamagedFile(DamagedFile::Kind::kLabContext, path), id.error()));
  }
  return id;
}

ErrorOr<void> SaveLabContext(std::string_view labSessionID, std::string_view labToken) {
  std::string meta_path = MetaPath();
  std::string token_path = InjectedTokenPath();
  if (meta_path.empty() || token_path.empty()) {
    return Fail("unsupported OS for lab context");
  }
  std::string_view id = TrimSpace(labSessionID);
  if (id.empty()) {
    return Fail("lab_session_id is required");
  }
  std::string_view token = TrimSpace(labToken);
  if (token.empty()) {
    return Fail("lab_token is required");
  }
  TW_RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(meta_path), 0755));
  TW_RETURN_IF_ERROR(platform::MakeDirs(platform::DirName(token_path), 0755));
  // Each file is replaced whole, so a crash or a full disk never leaves a
  // truncated token or meta file behind.
  json::Encoder meta;
  json::EncodeValue(meta, LabMeta{std::string(id)});
  TW_RETURN_IF_ERROR(platform::SaveFile(meta_path, meta.Take(), 0600));
  std::string token_file(token);
  token_file += '\n';
  return platform::SaveFile(token_path, token_file, 0600);
}

}  // namespace tarnwick::auth
