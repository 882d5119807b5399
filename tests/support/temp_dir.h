#pragma once

#include <string>
#include <string_view>

namespace tarnwick::testing {

// A fresh temporary directory for one test. It is removed when the test
// passed; when it failed, it is kept and its path is printed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with the relative path `rel`.
  std::string Join(std::string_view rel) const;
  // Writes `content` to `rel` (parents created) with `mode`.
  std::string WriteFile(std::string_view rel, std::string_view content, int mode = 0644) const;
  // The content of `rel`; fails the test when it cannot be read.
  std::string ReadFile(std::string_view rel) const;
  bool Exists(std::string_view rel) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace tarnwick::testing
