#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tarnwick::app {

// Where the service address in force came from.
enum class AddressSource { kFlag, kEnvironment, kDefault };

// What a hint may say besides what the error carries.
struct HintSetting {
  std::string api_url;  // the service address in force, as given
  AddressSource source = AddressSource::kDefault;
  std::string command;  // the command word that failed ("check"); may be empty
};

// The detail of the failure for a command word that does not exist: the word
// and every command word there is, in the order the usage line lists them.
struct UnknownCommand final : ErrorDetail {
  UnknownCommand(std::string w, std::vector<std::string> c)
      : word(std::move(w)), commands(std::move(c)) {}
  std::string word;
  std::vector<std::string> commands;
};

// What a person can do next after `err`, in one line without "hint: " and
// without the line feed; nullopt when there is nothing to add. Chosen by the
// typed details the error carries, never by its text. No secret is shown:
// addresses have their password masked, tokens never appear.
std::optional<std::string> HintFor(const Error& err, const HintSetting& setting);

// Writes "hint: <text>\n" to `errOut` when HintFor has a hint for `err`. For
// a terminal only: nothing that scripts read may change.
void WriteHint(Writer& errOut, const Error& err, const HintSetting& setting);

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn `a` into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

// A span of `seconds` (not negative) in its largest whole unit: "2 hours",
// "1 minute", "30 seconds".
std::string SpanInWords(std::int64_t seconds);

}  // namespace tarnwick::app
