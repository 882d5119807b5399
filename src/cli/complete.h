#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"

namespace tarnwick::cli {

// The command word that the shell completion scripts call. The usage line
// does not list it, and help does not show it:
//   tarnwick __complete N [WORD...]
// where the WORDs are the words after the program name and N is how many of
// them come before the word being completed; that word is WORD number N+1,
// or empty when there are only N. Words after it are ignored. It writes one
// answer per line: the word, then a tab and a description when there is one;
// or kCompleteFiles alone, when the word is a file name.
inline constexpr std::string_view kCompleteWord = "__complete";
inline constexpr std::string_view kCompleteFiles = ":files";

// One answer: a word that may stand in place of the word being completed,
// and what it is (empty when nothing needs saying).
struct Completion {
  std::string word;
  std::string description;
  bool operator==(const Completion&) const = default;
};

// The answers for `words[current]` (empty when `current` is past the end),
// after `words[0..current)`: the global options that `global` defines before
// the command word, the words of `commands` in its place, then the command's
// options, the fixed values of an option, and the words that follow `auth`
// and `help`. Only answers that begin with the word being completed.
std::vector<Completion> Complete(std::span<const app::Command> commands, app::OptionDefiner global,
                                 std::span<const std::string> words, std::size_t current);

}  // namespace tarnwick::cli
