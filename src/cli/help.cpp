#include "cli/help.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace tarnwick::cli {
namespace {

// Lines of two columns, the second aligned, each indented by two blanks.
class Columns {
 public:
  void Add(std::string left, std::string right) {
    rows_.emplace_back(std::move(left), std::move(right));
  }
  std::string Text() const {
    std::size_t width = 0;
    for (const auto& row : rows_) {
      width = std::max(width, row.first.size());
    }
    std::string text;
    for (const auto& [left, right] : rows_) {
      text += "  " + left;
      if (!right.empty()) {
        text += std::string(width - left.size() + 3, ' ') + right;
      }
      text += "\n";
    }
    return text;
  }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

// What help calls an option's value: its fixed words, else its hint's name.
std::string ValueName(const OptionSet::Entry& e) {
  if (!e.hint.words.empty()) {
    return Join(e.hint.words, "|");
  }
  return e.hint.name.empty() ? "VALUE" : e.hint.name;
}

// The options that `define` defines, and --help, one per line.
std::string OptionLines(app::OptionDefiner define) {
  StringWriter unused;
  OptionSet set("", unused);
  define(set);
  Columns columns;
  for (const OptionSet::Entry& e : set.Entries()) {
    std::string left = "--" + e.name;
    if (e.takes_value) {
      left += " " + ValueName(e);
    }
    std::string right = e.help;
    if (!e.default_note.empty()) {
      right += " " + e.default_note;
    }
    columns.Add(std::move(left), std::move(right));
  }
  columns.Add("--help", "show this help");
  return columns.Text();
}

// True when parsing `args` with the options that `define` defines (none when
// null) meets -h or --help.
bool ParseMeetsHelp(app::OptionDefiner define, const std::vector<std::string>& args) {
  StringWriter unused;
  OptionSet set("", unused);
  if (define != nullptr) {
    define(set);
  }
  auto parsed = set.Parse(args);
  return !parsed && parsed.error().Find<HelpRequested>() != nullptr;
}

// True when `define` defines an option.
bool HasOptions(app::OptionDefiner define) {
  if (define == nullptr) {
    return false;
  }
  StringWriter unused;
  OptionSet set("", unused);
  define(set);
  return !set.Entries().empty();
}

// "\n\"tarnwick logout\" does the same.\n" for a command that has another
// word, or is one; else empty.
std::string SameAsNote(const app::Command& command) {
  const std::string name = CommandName(command);
  for (const app::Command& c : app::kCommands) {
    if (!c.same_as.empty() && c.same_as == name) {
      return "\n\"tarnwick " + CommandName(c) + "\" does the same.\n";
    }
  }
  if (!command.same_as.empty()) {
    return "\n\"tarnwick " + std::string(command.same_as) + "\" does the same.\n";
  }
  return "";
}

}  // namespace

std::string CommandName(const app::Command& command) {
  std::string name(command.word);
  if (!command.subcommand.empty()) {
    name.append(" ").append(command.subcommand);
  }
  return name;
}

std::string OverviewHelp(std::string_view usage_line, std::span<const app::Command> commands,
                         app::OptionDefiner global) {
  std::string text = "tarnwick: the console client of the hands-on lab service\n\n";
  text.append(usage_line).append("\n\nCommands:\n");
  Columns columns;
  std::string_view example;
  // Each command once, those that share a word together ("auth status",
  // "auth logout"), in the order of their first.
  std::vector<bool> shown(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    for (std::size_t j = i; j < commands.size(); ++j) {
      const app::Command& c = commands[j];
      if (shown[j] || c.word != commands[i].word) {
        continue;
      }
      shown[j] = true;
      if (c.same_as.empty()) {
        columns.Add(CommandName(c), std::string(c.summary));
      }
      if (c.word == kHelpWord) {
        example = c.example;
      }
    }
  }
  text += columns.Text();
  text += "\nGlobal options, before the command word:\n" + OptionLines(global);
  text +=
      "\n\"tarnwick help COMMAND\" or \"tarnwick COMMAND --help\" shows the options of a "
      "command and an example.\n";
  if (!example.empty()) {
    text.append("\nExample:\n  ").append(example).append("\n");
  }
  return text;
}

std::string CommandHelp(const app::Command& command) {
  std::string text =
      "tarnwick " + CommandName(command) + ": " + std::string(command.summary) + "\n";
  if (HasOptions(command.options)) {
    text += "\nOptions:\n" + OptionLines(command.options);
  } else {
    text += "\nNo options.\n";
  }
  if (!command.example.empty()) {
    text.append("\nExample:\n  ").append(command.example).append("\n");
  }
  text += SameAsNote(command);
  text +=
      "\nGlobal options such as --api-url go before the command word; \"tarnwick help\" "
      "lists them.\n";
  return text;
}

bool AsksForHelp(const app::Command& command, const std::vector<std::string>& args) {
  if (command.options != nullptr) {
    return ParseMeetsHelp(command.options, args);
  }
  if (!command.subcommand.empty()) {
    // "auth --help" and "auth status --help" alike.
    std::vector<std::string> rest = args;
    if (!rest.empty() && rest.front() == command.subcommand) {
      rest.erase(rest.begin());
    }
    return ParseMeetsHelp(nullptr, rest);
  }
  return false;
}

}  // namespace tarnwick::cli
