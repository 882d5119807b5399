#include "platform/fs_errors.h"

namespace tarnwick::platform {
namespace {

// "1 MiB" for whole mebibytes, else "N bytes".
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Error PathError(std::string_view op, const std::string& path, std::string_view reason,
                Missing missing) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += reason;
  if (missing == Missing::kYes) {
    return Error::NotExist(std::move(text));
  }
  return Error(std::move(text));
}

Error NotRegular(const std::string& path) {
  return Error("open " + path + ": not a regular file");
}

Error TooLarge(const std::string& path, std::size_t max_bytes) {
  return Error("read " + path + ": file is larger than " + SizeText(max_bytes));
}

}  // namespace tarnwick::platform
