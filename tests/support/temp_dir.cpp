/*
 * Gives a test its own directory from mkdtemp and file helpers that work on paths below it. The
 * destructor asks GoogleTest whether the current test failed and then either keeps the directory
 * or deletes it.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside tmpl itself, so tmpl holds the real path afterwards.
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
    std::cerr << "kept temporary directory of failed test: " << path_ << "\n";
    return;
  }
  std::error_code ec;
  // Deleting entries needs write and search rights on the directory, which a test may have taken
  // away. The error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view rel) const {
  return (fs::path(path_) / rel).string();
}

std::string TempDir::WriteFile(std::string_view rel, std::string_view content, int mode) const {
  std::string p = Join(rel);
  fs::create_directories(fs::path(p).parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

std::string TempDir::ReadFile(std::string_view rel) const {
  std::string p = Join(rel);
  std::ifstream f(p, std::ios::binary);
  EXPECT_TRUE(f.good()) << "cannot read " << p;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::Exists(std::string_view rel) const {
  // Follows symbolic links, so a dangling link counts as absent.
  return fs::exists(Join(rel));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tarnwick::testing
