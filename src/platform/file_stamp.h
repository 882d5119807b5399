#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// What tells one version of a file from the next without reading it: the
// time of its last modification and its size.
struct FileStamp {
  std::int64_t modified_nanos = 0;  // since an epoch that depends on the system
  std::int64_t size = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path`, following links. A missing path gives an
// error that answers IsNotExist(). Texts read like "stat PATH: <reason>".
ErrorOr<FileStamp> StampFile(const std::string& path);

}  // namespace tarnwick::platform
