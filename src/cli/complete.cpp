#include "cli/complete.h"

#include <algorithm>
#include <optional>

#include "base/options.h"
#include "cli/help.h"

namespace tarnwick::cli {
namespace {

using Entries = std::vector<OptionSet::Entry>;

// The options that `define` defines (none when null).
Entries EntriesOf(app::OptionDefiner define) {
  StringWriter unused;
  OptionSet set("", unused);
  if (define != nullptr) {
    define(set);
  }
  return set.Entries();
}

const OptionSet::Entry* FindEntry(const Entries& entries, std::string_view name) {
  for (const OptionSet::Entry& e : entries) {
    if (e.name == name) {
      return &e;
    }
  }
  return nullptr;
}

// A word as the option parser reads it: hyphens, a name, and a value after
// "=" when there is one.
struct OptionWord {
  std::string_view hyphens;
  std::string_view name;
  std::optional<std::string_view> value;
};

// The word as an option; none for "--", "-" and words without a leading
// hyphen, which end the options.
std::optional<OptionWord> ReadOptionWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word == "--") {
    return std::nullopt;
  }
  std::size_t hyphens = word[1] == '-' ? 2 : 1;
  OptionWord o{word.substr(0, hyphens), word.substr(hyphens), std::nullopt};
  if (auto eq = o.name.find('='); eq != std::string_view::npos) {
    o.value = o.name.substr(eq + 1);
    o.name = o.name.substr(0, eq);
  }
  return o;
}

// Where the word being completed stands among the options read from
// words[from] on.
struct Place {
  enum class Kind {
    kOption,   // where an option, or the first operand, may go
    kValue,    // the value of `option`, the word before
    kOperand,  // after the options; `operands` is the index of the first operand
  };
  Kind kind = Kind::kOption;
  const OptionSet::Entry* option = nullptr;
  std::size_t operands = 0;
};

Place Locate(const Entries& entries, std::span<const std::string> words, std::size_t from,
             std::size_t current) {
  std::size_t i = from;
  while (i < current) {
    if (words[i] == "--") {
      return {Place::Kind::kOperand, nullptr, i + 1};
    }
    auto o = ReadOptionWord(words[i]);
    if (!o) {
      return {Place::Kind::kOperand, nullptr, i};
    }
    ++i;
    const OptionSet::Entry* e = FindEntry(entries, o->name);
    if (e != nullptr && e->takes_value && !o->value) {
      if (i == current) {
        return {Place::Kind::kValue, e, 0};
      }
      ++i;
    }
  }
  return {};
}

class Answers {
 public:
  explicit Answers(std::string_view typed) : typed_(typed) {}

  // Adds `word` when it begins with what was typed.
  void Add(std::string word, std::string_view description = {}) {
    if (word.starts_with(typed_)) {
      list_.push_back({std::move(word), std::string(description)});
    }
  }
  void Files() { list_ = {{std::string(kCompleteFiles), {}}}; }
  std::vector<Completion> Take() { return std::move(list_); }

 private:
  std::string_view typed_;
  std::vector<Completion> list_;
};

// The values of `option` after `prefix` (the option and "=", or nothing when
// the value is a word of its own).
void AddValues(Answers& answers, const OptionSet::Entry& option, std::string_view prefix) {
  if (!option.takes_value) {
    for (std::string_view b : {"true", "false"}) {
      answers.Add(std::string(prefix).append(b));
    }
    return;
  }
  if (option.hint.file) {
    answers.Files();
    return;
  }
  for (const std::string& w : option.hint.words) {
    answers.Add(std::string(prefix) + w);
  }
}

// The options of `entries` and help, or the values of the option that the
// word names before its "=".
void AddOptions(Answers& answers, const Entries& entries, std::string_view typed) {
  auto o = ReadOptionWord(typed);
  if (o && o->value) {
    if (const OptionSet::Entry* e = FindEntry(entries, o->name)) {
      AddValues(answers, *e, typed.substr(0, o->hyphens.size() + o->name.size() + 1));
    }
    return;
  }
  // A single hyphen and a name: the single-hyphen forms; else the documented ones.
  const std::string hyphens = o && o->hyphens == "-" ? "-" : "--";
  for (const OptionSet::Entry& e : entries) {
    answers.Add(hyphens + e.name, e.help);
  }
  answers.Add(hyphens + "help", "show help");
}

// Each command word once: the commands that share a word (auth status, auth
// logout) are told apart by their subcommand.
void AddCommandWords(Answers& answers, std::span<const app::Command> commands) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto earlier = commands.first(i);
    if (std::ranges::find(earlier, commands[i].word, &app::Command::word) == earlier.end()) {
      answers.Add(std::string(commands[i].word), commands[i].summary);
    }
  }
}

// The subcommands of every command whose word is `word`.
void AddSubcommands(Answers& answers, std::span<const app::Command> commands,
                    std::string_view word) {
  for (const app::Command& c : commands) {
    if (c.word == word && !c.subcommand.empty()) {
      answers.Add(std::string(c.subcommand), c.summary);
    }
  }
}

const app::Command* FindCommand(std::span<const app::Command> commands, std::string_view word) {
  for (const app::Command& c : commands) {
    if (c.word == word) {
      return &c;
    }
  }
  return nullptr;
}

// The answers for the words after the command `command`, which stands at
// words[at].
void AddAfterCommand(Answers& answers, std::span<const app::Command> commands,
                     const app::Command& command, std::span<const std::string> words,
                     std::size_t at, std::size_t current, std::string_view typed) {
  if (!command.subcommand.empty()) {
    if (current == at + 1) {
      AddSubcommands(answers, commands, command.word);
    }
    return;
  }
  if (command.word == kHelpWord) {
    // help COMMAND, and help auth status.
    if (current == at + 1) {
      AddCommandWords(answers, commands);
    } else if (current == at + 2) {
      AddSubcommands(answers, commands, words[at + 1]);
    }
    return;
  }
  if (command.options == nullptr) {
    return;
  }
  const Entries entries = EntriesOf(command.options);
  Place place = Locate(entries, words, at + 1, current);
  if (place.kind == Place::Kind::kValue) {
    AddValues(answers, *place.option, "");
  } else if (place.kind == Place::Kind::kOption && typed.starts_with('-')) {
    AddOptions(answers, entries, typed);
  }
}

}  // namespace

std::vector<Completion> Complete(std::span<const app::Command> commands, app::OptionDefiner global,
                                 std::span<const std::string> words, std::size_t current) {
  if (current > words.size()) {
    current = words.size();
  }
  const std::string_view typed = current < words.size() ? words[current] : std::string_view();
  Answers answers(typed);
  const Entries global_entries = EntriesOf(global);
  Place place = Locate(global_entries, words, 0, current);
  switch (place.kind) {
    case Place::Kind::kValue:
      AddValues(answers, *place.option, "");
      break;
    case Place::Kind::kOption:
      if (typed.starts_with('-')) {
        AddOptions(answers, global_entries, typed);
      } else {
        AddCommandWords(answers, commands);
      }
      break;
    case Place::Kind::kOperand:
      if (place.operands == current) {
        AddCommandWords(answers, commands);
      } else if (const app::Command* c = FindCommand(commands, words[place.operands])) {
        AddAfterCommand(answers, commands, *c, words, place.operands, current, typed);
      }
      break;
  }
  return answers.Take();
}

}  // namespace tarnwick::cli
