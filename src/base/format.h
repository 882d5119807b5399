#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tarnwick {

// One value for Format and Errorf. Texts are borrowed for the duration of the
// call only.
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s)) {}
  FormatArg(bool b) : v_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) FormatArg(I i)
      : v_(static_cast<std::int64_t>(i)) {}
  FormatArg(const Error& e) : v_(&e) {}

  const std::variant<std::string_view, std::int64_t, bool, const Error*>& value() const {
    return v_;
  }

 private:
  std::variant<std::string_view, std::int64_t, bool, const Error*> v_;
};

// Fills a printf-like `format`: %s and %v insert a text (an error's message),
// %d a decimal integer, %t true or false, %q a text in double quotes with
// backslash escapes, %w an error's message, %% a percent sign. A verb whose
// argument is missing or of another kind is written as "%!v(BADARG)".
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

// A new error whose text is Format(format, args). The first error given for a
// %w verb stays reachable as the wrapped cause; %v and %s copy only its text.
Error Errorf(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace tarnwick
