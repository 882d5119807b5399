#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Sets or removes environment variables of this process for one test (a value
// sets the variable, nullopt removes it) and puts the old values back when it
// goes out of scope. On Windows, setenv and unsetenv come from the test
// build's POSIX compatibility header, which also mirrors HOME into
// USERPROFILE, where Windows takes the home directory from.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      SetVar(name, value);
    }
  }
  // One variable, which Set() may change again later.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value)
      : ScopedEnv(std::map<std::string, std::optional<std::string>>{{name, value}}) {
    single_ = name;
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      SetVar(name, value);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable of the one-variable form.
  void Set(const std::optional<std::string>& value) { SetVar(single_, value); }

  static void SetVar(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  std::string single_;
};

}  // namespace tarnwick::testing
