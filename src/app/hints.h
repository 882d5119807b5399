#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/options.h"

namespace tarnwick::app {

// Where the service address in force came from.
enum class AddressSource { kFlag, kEnvironment, kDefault };

// What a hint may say besides what the error carries.
struct HintSetting {
  std::string api_url;  // the service address in force, as given
  AddressSource source = AddressSource::kDefault;
  std::string command;    // the command word that failed ("check"); may be empty
  bool insecure = false;  // --insecure was given
  // Defines the global options, for hints that move or correct one; may be
  // null.
  void (*global_options)(OptionSet& set) = nullptr;
};

// The detail of the failure for a command word that does not exist: the word
// and every command word there is, in the order the usage line lists them.
// `lead`, when not empty, is what was typed before the word ("tarnwick help"):
// the suggestion is then the whole command.
struct UnknownCommand final : ErrorDetail {
  UnknownCommand(std::string w, std::vector<std::string> c, std::string l = {})
      : word(std::move(w)), commands(std::move(c)), lead(std::move(l)) {}
  std::string word;
  std::vector<std::string> commands;
  std::string lead;
};

// The detail of the run without a command word.
struct NoCommandWord final : ErrorDetail {};

// What the entry point adds to an option mistake (OptionMistake) of the
// global options or of a command's, for the hint that says what to type
// instead: the words that the failed set parsed and the options it has.
struct OptionSlip final : ErrorDetail {
  OptionSlip(std::string c, std::vector<std::string> w, std::vector<OptionSet::Entry> o)
      : command(std::move(c)), words(std::move(w)), options(std::move(o)) {}
  std::string command;  // "check", "auth status"; empty for the global options
  std::vector<std::string> words;
  std::vector<OptionSet::Entry> options;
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
