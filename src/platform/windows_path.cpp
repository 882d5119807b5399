/*
 * Takes Windows paths apart and puts them together as text, with "/" and "\" both accepted as
 * separators. VolumeLength finds the drive or share at the front, and CleanPath and DirName set
 * that part aside so that work on the elements cannot cut into it. JoinPath ends in CleanPath, so
 * its result is cleaned as well.
 */
#include "platform/windows_path.h"

#include <vector>

#include "platform/path_clean.h"

namespace tarnwick::platform::win {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  // `\\a\b` is the shortest share, hence five characters. The "." test keeps device paths such as
  // `\\.\pipe` from counting as a server.
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
      path[2] != '.') {
    // \\server\share: the volume ends before the separator after the share.
    std::size_t server_end = 2;
    while (server_end < path.size() && !IsSeparator(path[server_end])) {
      ++server_end;
    }
    if (server_end + 1 < path.size() && !IsSeparator(path[server_end + 1])) {
      std::size_t share_end = server_end + 1;
      while (share_end < path.size() && !IsSeparator(path[share_end])) {
        ++share_end;
      }
      return share_end;
    }
  }
  return 0;
}

std::string CleanPath(std::string_view path) {
  std::size_t vol_len = VolumeLength(path);
  std::string vol(path.substr(0, vol_len));
  for (auto& c : vol) {
    if (c == '/') {
      c = '\\';
    }
  }
  std::string cleaned = CleanElements(path.substr(vol_len), IsSeparator, '\\');
  if (cleaned.empty()) {
    // A UNC volume alone is a root; a drive alone ("C:") stays relative.
    return vol_len > 2 ? vol + "\\" : vol + ".";
  }
  return vol + cleaned;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  // Empty parts add no separator, and if all are empty the result is empty, not ".".
  for (auto p : parts) {
    if (p.empty()) {
      continue;
    }
    if (!joined.empty() && !IsSeparator(joined.back())) {
      joined += '\\';
    }
    joined += p;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  std::size_t vol_len = VolumeLength(path);
  std::size_t i = path.size();
  // For `C:\a\b` this stops at 5, so `\a\` is cleaned and "C:" goes back in front.
  while (i > vol_len && !IsSeparator(path[i - 1])) {
    --i;
  }
  std::string dir = CleanPath(path.substr(vol_len, i - vol_len));
  if (vol_len == 0) {
    return dir;
  }
  std::string vol(path.substr(0, vol_len));
  // "C:" + "." is the current directory of drive C, written "C:.".
  return vol + dir;
}

std::optional<std::string> ParentToMake(std::string_view path) {
  std::string parent = DirName(path);
  if (parent != path && parent != "." && CleanPath(parent) != CleanPath(path) &&
      parent.size() > VolumeLength(parent) + 1) {
    return parent;
  }
  return std::nullopt;
}

std::size_t BaseNameStart(std::string_view path) {
  std::size_t i = path.size();
  // The colon test stops at 2 for a name right after a drive, as in "C:x". A path ending in a
  // separator gives path.size(), an empty name.
  while (i > 0 && !IsSeparator(path[i - 1]) && !(i == 2 && path[1] == ':')) {
    --i;
  }
  return i;
}

}  // namespace tarnwick::platform::win
