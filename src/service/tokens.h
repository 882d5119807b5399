#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::service {

// A new bearer secret: `prefix` followed by 32 random bytes in hexadecimal.
// The prefix only tells the kinds apart for a human; it carries no meaning.
ErrorOr<std::string> NewSecret(std::string_view prefix);

// A new user code of eight letters as "XXXX-XXXX", from an alphabet without
// vowels and look-alike letters, as people type it from a terminal.
ErrorOr<std::string> NewUserCode();

// A new random (version 4) UUID in its usual lower-case form.
ErrorOr<std::string> NewUUID();

// A typed user code in its canonical form: letters upper-cased, and spaces
// and hyphens dropped before the hyphen is put back after the fourth letter.
// Anything else stays as typed, so it simply does not match.
std::string NormalizeUserCode(std::string_view typed);

}  // namespace tarnwick::service
