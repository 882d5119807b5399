#include "platform/fs_errors.h"

#include "base/text.h"

namespace tarnwick::platform {

Error NotRegular(const std::string& path) {
  return Error("open " + path + ": not a regular file");
}

Error TooLarge(const std::string& path, std::size_t max_bytes) {
  return Error("read " + path + ": file is larger than " + SizeText(max_bytes));
}

}  // namespace tarnwick::platform
