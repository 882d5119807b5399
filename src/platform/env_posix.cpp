/*
 * Reads environment variables and picks the configuration directory from them, taking the first
 * usable of three candidates and treating a blank value like an unset one.
 */
#include <cstdlib>

#include "platform/env.h"

#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  // The copy is needed because getenv wants a terminated string, which a string_view does not
  // promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) {
    return std::nullopt;
  }
  return std::string(v);
}

std::string HomeDir() {
  return GetEnv("HOME").value_or("");
}

ErrorOr<std::string> UserConfigDir() {
  auto trimmed = [](std::string_view name) {
    return std::string(TrimSpace(GetEnv(name).value_or("")));
  };
  if (std::string appdata = trimmed("APPDATA"); !appdata.empty()) {
    return appdata;
  }
  // With XDG_CONFIG_HOME=conf and HOME=/home/u this test fails and the result is .config under
  // /home/u.
  if (std::string xdg = trimmed("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') {
    return xdg;
  }
  if (std::string home = std::string(TrimSpace(HomeDir())); !home.empty()) {
    return JoinPath({home, ".config"});
  }
  return Fail("APPDATA is not set");
}

}  // namespace tarnwick::platform
