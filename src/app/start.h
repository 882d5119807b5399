#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::app {

// The modes a lab is started in, as `start --mode` takes them.
inline constexpr std::array<std::string_view, 2> kLabModes = {"local", "remote"};

// What a failed start request asked for, carried by its error so that a hint
// can show what was sent and what to type instead: the words before the
// first positional one (the options as typed), the positional words, and the
// slug, lab id and mode that went out.
struct StartSent final : ErrorDetail {
  std::vector<std::string> options;
  std::vector<std::string> positional;
  std::string lab_slug;
  std::string lab_id;
  std::string mode;
};

}  // namespace tarnwick::app
