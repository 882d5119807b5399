/*
 * Cleans a path in one pass over its text, using a stack of views into `path` that are joined at
 * the end.
 */
#include "platform/path_clean.h"

#include <vector>

namespace tarnwick::platform {

std::string CleanElements(std::string_view path, bool (*is_separator)(char), char separator) {
  const bool rooted = !path.empty() && is_separator(path.front());
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) {
      ++end;
    }
    std::string_view elem = path.substr(start, end - start);
    start = end + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      // For "a/b/../c" the stack goes a, b, then a, then c joins it: "a/c". A ".." already kept is
      // not popped, so "../../x" stays whole, while "/../x" becomes "/x".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? std::string(1, separator) : std::string();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      result += separator;
    }
    result += out[i];
  }
  return result;
}

}  // namespace tarnwick::platform
