/*
 * Makes a uniquely named directory for a test by trying random names, and offers file helpers on
 * paths below it. The destructor deletes it unless the current GoogleTest test has failed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/temp_dir.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // CreateDirectoryW fails when the name is taken, so a made directory is
  // ours alone.
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  // A taken name, or any other failure, leads to another random number, up to 100 tries; path_
  // stays empty until one succeeds.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path p = base / ("tarnwick-test-" + std::to_string(rd()));
    if (::CreateDirectoryW(p.wstring().c_str(), nullptr)) {
      path_ = p.string();
    }
  }
  if (path_.empty()) {
    ADD_FAILURE() << "cannot make a temporary directory in " << base.string();
  }
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::cerr << "kept temporary directory of failed test: " << path_ << "\n";
    return;
  }
  // With an error_code, a file that is still open and cannot be deleted does not make the
  // destructor throw.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// With "\\" throughout, as the program's own paths are written.
std::string TempDir::Join(std::string_view rel) const {
  // A rel of "a/b" ends in "a\b", so the result can be compared with such paths as text.
  return (fs::path(path_) / rel).make_preferred().string();
}

std::string TempDir::WriteFile(std::string_view rel, std::string_view content, int /*mode*/) const {
  // Windows has no permission bits; the file takes its directory's rules.
  std::string p = Join(rel);
  fs::create_directories(fs::path(p).parent_path());
  // Binary mode stops the runtime from turning "\n" into "\r\n", so the file holds exactly the
  // bytes given. The stream closes on return, before the caller can use the path.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string TempDir::ReadFile(std::string_view rel) const {
  std::string p = Join(rel);
  std::ifstream f(p, std::ios::binary);
  // A failed expectation does not stop the function: the test is marked as failed and the caller
  // gets an empty string.
  EXPECT_TRUE(f.good()) << "cannot read " << p;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view rel) const {
  return fs::exists(Join(rel));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tarnwick::testing
