#include <cstdlib>

#include "platform/env.h"

namespace tarnwick::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) {
    return std::nullopt;
  }
  return std::string(v);
}

std::string HomeDir() { return GetEnv("HOME").value_or(""); }

}  // namespace tarnwick::platform
