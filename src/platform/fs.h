#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Joins path elements with the platform's separator and cleans the result
// (repeated separators, "." and ".." elements). Empty elements are skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// All but the last element of `path`, cleaned; "." when there is none.
std::string DirName(std::string_view path);

// Queries the status of `path`, following links. A missing path gives an
// error that answers IsNotExist(); a directory counts as existing.
Result<void> StatPath(const std::string& path);

// Reads the whole file. A missing file gives an IsNotExist() error; a
// directory gives a read error. Texts read like "open PATH: <reason>".
Result<std::string> ReadFile(const std::string& path);

// Creates `path` and any missing parents with `mode` (before the umask).
Result<void> MakeDirs(const std::string& path, int mode = 0755);

// Replaces `path` with `data` atomically: the bytes go to a temporary file in
// the same directory, are flushed to disk, and the temporary file is renamed
// over `path`, so a crash leaves either the old or the new file, never a
// partial one. A new file gets `mode`; an existing file keeps its own mode.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0600);

}  // namespace tarnwick::platform
