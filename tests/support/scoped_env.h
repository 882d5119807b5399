#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tarnwick::testing {

// Sets or removes environment variables of this process for one test (a value
// sets the variable, nullopt removes it) and puts the old values back when it
// goes out of scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      Set(name, value);
    }
  }
  // One variable.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value)
      : ScopedEnv(std::map<std::string, std::optional<std::string>>{{name, value}}) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  static void Set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tarnwick::testing
