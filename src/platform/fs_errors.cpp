/*
 * Builds the error texts by plain concatenation; here only PathError can mark an error as a
 * missing file.
 */
#include "platform/fs_errors.h"

#include "base/text.h"

namespace tarnwick::platform {

Error PathError(std::string_view op, const std::string& path, std::string_view reason,
                Missing missing) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += reason;
  // The caller's flag decides, not the reason text, so each system maps its own error codes.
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
