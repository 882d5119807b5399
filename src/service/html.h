#pragma once

#include <string>
#include <string_view>

namespace tarnwick::service {

// `s` with & < > " and ' replaced by character references, safe inside an
// element and inside a quoted attribute value.
std::string HtmlEscape(std::string_view s);

}  // namespace tarnwick::service
