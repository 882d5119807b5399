#pragma once

#include <concepts>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace tarnwick {

// A custom option value, such as a repeatable option. Its usage entry shows
// " " and TypeName() after the name.
class OptionValue {
 public:
  virtual ~OptionValue() = default;
  // Called with the option's text once per occurrence.
  virtual ErrorOr<void> Set(std::string_view text) = 0;
  // The current value as text; used for the "(default ...)" suffix, which is
  // left out when this is empty.
  virtual std::string String() const = 0;
  // What the usage entry calls the value, such as "int".
  virtual std::string TypeName() const { return "value"; }
};

// What completion and help show of an option's value; parsing and the usage
// block never use it.
struct ValueHint {
  std::string name = {};                // what help calls the value, such as "FILE"
  std::vector<std::string> words = {};  // the fixed set of values, when there is one
  bool file = false;                    // the value names a file
  // What help and completion say of the option in place of its help text,
  // when that text is fixed for the usage block but not in a learner's words.
  std::string help = {};
};

// Carried by the error of a parse that met -h or --help, so that a caller can
// tell a request for help from a mistake without reading the text.
struct HelpRequested final : ErrorDetail {};

// Carried by the error of any other failed parse: what went wrong, with the
// option's name as typed (without hyphens and "=value") and the index in the
// parsed words of the word that failed, so that a caller can say what to
// type instead without reading the text.
struct OptionMistake final : ErrorDetail {
  enum class Kind {
    kSyntax,    // three hyphens, or a name that begins with "="
    kUnknown,   // a name the set does not define
    kNoValue,   // a text option as the last word
    kBadBool,   // a boolean option with "=" and a value it does not take
    kBadValue,  // a custom option that refused its value
  };
  OptionMistake(Kind k, std::string n, std::size_t w) : kind(k), name(std::move(n)), word(w) {}
  Kind kind;
  std::string name;
  std::size_t word;
};

// A named set of command-line options with the program's syntax:
//  - one or two leading hyphens alike; "--" ends the options and is dropped;
//  - parsing stops at the first word that does not begin with a hyphen, or
//    that is a lone "-"; that word and all after it are positional;
//  - text options take "=value" or the next word, even one that begins with a
//    hyphen; the last occurrence wins;
//  - boolean options are set by their bare name and take a value only after
//    "=" (1 t T TRUE true True / 0 f F FALSE false False);
//  - -h, -help, --h and --help print the usage block and fail with
//    "flag: help requested".
// On a parse error the set writes the message, then its usage block, to its
// error writer, and returns the message as the error.
class OptionSet {
 public:
  OptionSet(std::string name, Writer& err) : name_(std::move(name)), err_(&err) {}
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // Define options. The returned pointers stay valid for the set's lifetime.
  bool* Bool(std::string name, bool def, std::string help);
  // `shown_def`, when given, stands for `def` in the usage block, for a
  // default that must not be shown as it is (a URL with a password).
  std::string* String(std::string name, std::string def, std::string help,
                      std::optional<std::string> shown_def = std::nullopt);
  void Var(OptionValue& value, std::string name, std::string help);
  // A custom option whose value the set owns, so that the set can be built
  // by a function and parsed after it has returned.
  template <std::derived_from<OptionValue> T>
  T* Var(std::string name, std::string help) {
    auto& owned = owned_.emplace_back(std::make_unique<T>());
    Var(*owned, std::move(name), std::move(help));
    return static_cast<T*>(owned.get());
  }
  // Sets the completion and help hint of the option `name`, defined before.
  void Hint(std::string_view name, ValueHint hint);

  // An option as completion and help see it.
  struct Entry {
    std::string name;
    bool takes_value = false;  // false for a boolean option
    std::string help;          // the hint's help text when it has one, else the option's
    std::string default_note;  // "(default ...)" as the usage block shows it, or empty
    ValueHint hint = {};
  };
  // Every option, sorted by name as the usage block lists them.
  std::vector<Entry> Entries() const;

  ErrorOr<void> Parse(const std::vector<std::string>& args);

  // The positional words left after Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // Writes "Usage of NAME:" and every option, sorted by name.
  void PrintUsage() const;

 private:
  enum class Kind { kBool, kString, kVar };
  struct Option {
    std::string name;
    Kind kind;
    std::string help;
    std::string def;  // default as text, for the usage block
    bool* bool_value = nullptr;
    std::string* string_value = nullptr;
    OptionValue* var = nullptr;
    ValueHint hint = {};
  };

  Error Failf(std::string message, OptionMistake mistake);
  static std::string DefaultNote(const Option& o);
  Option* Find(std::string_view name);

  std::string name_;
  Writer* err_;
  std::vector<Option> options_;
  std::deque<bool> bools_;
  std::deque<std::string> strings_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<OptionValue>> owned_;
};

}  // namespace tarnwick
