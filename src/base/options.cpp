/*
 * Registers command-line options, parses words into them and prints their usage block. Bool,
 * String and Var each record a name, help text and the place the value goes; Parse walks the words
 * from left to right, looks each name up among those records and writes through them. Mistakes go
 * through Failf, which prints before the error is returned. Options must be defined before Parse,
 * which knows only the names already recorded.
 */
#include "base/options.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick {
namespace {

// The value texts a boolean option accepts after "=".
std::optional<bool> ParseBool(std::string_view s) {
  // The match is exact: "tRUE" or "yes" gives nullopt, which Parse reports as kBadBool.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) {
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) {
      return false;
    }
  }
  return std::nullopt;
}

}  // namespace

// The usage block's "(default ...)" for `o`, or empty when it shows none.
std::string OptionSet::DefaultNote(const Option& o) {
  if (o.kind == Kind::kString && !o.def.empty()) {
    return Format("(default %q)", {o.def});
  }
  if (o.kind == Kind::kBool && o.def == "true") {
    return "(default true)";
  }
  if (o.kind == Kind::kVar && !o.def.empty()) {
    return Format("(default %v)", {o.def});
  }
  return "";
}

bool* OptionSet::Bool(std::string name, bool def, std::string help) {
  // A deque keeps its elements in place as it grows at the end, so pointers handed out earlier
  // survive later definitions.
  bools_.push_back(def);
  Option o{std::move(name), Kind::kBool, std::move(help), def ? "true" : "false"};
  o.bool_value = &bools_.back();
  options_.push_back(std::move(o));
  return &bools_.back();
}

std::string* OptionSet::String(std::string name, std::string def, std::string help,
                               std::optional<std::string> shown_def) {
  // Copied, not moved, because def may still be needed as the shown default below. An empty
  // shown_def hides the note altogether.
  strings_.push_back(def);
  Option o{std::move(name), Kind::kString, std::move(help),
           shown_def ? std::move(*shown_def) : std::move(def)};
  o.string_value = &strings_.back();
  options_.push_back(std::move(o));
  return &strings_.back();
}

void OptionSet::Var(OptionValue& value, std::string name, std::string help) {
  // The default text is taken now, so the usage block keeps showing the starting value after Set
  // has changed it.
  Option o{std::move(name), Kind::kVar, std::move(help), value.String()};
  o.var = &value;
  options_.push_back(std::move(o));
}

void OptionSet::Hint(std::string_view name, ValueHint hint) {
  // An unknown name is ignored, so a hint given before its option is defined has no effect.
  if (Option* o = Find(name)) {
    o->hint = std::move(hint);
  }
}

std::vector<OptionSet::Entry> OptionSet::Entries() const {
  std::vector<Entry> entries;
  for (const Option& o : options_) {
    entries.push_back({o.name, o.kind != Kind::kBool, o.hint.help.empty() ? o.help : o.hint.help,
                       DefaultNote(o), o.hint});
  }
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

// The result points into options_, so it holds only until another option is defined.
OptionSet::Option* OptionSet::Find(std::string_view name) {
  for (Option& o : options_) {
    if (o.name == name) {
      return &o;
    }
  }
  return nullptr;
}

Error OptionSet::Failf(std::string message, OptionMistake mistake) {
  err_->Write(message + "\n");
  PrintUsage();
  return Error::WithDetail(std::move(message), std::move(mistake));
}

ErrorOr<void> OptionSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    // A lone "-" and any word without a leading hyphen end the options.
    if (word.size() < 2 || word[0] != '-') {
      break;
    }
    std::size_t hyphens = 1;
    if (word[1] == '-') {
      hyphens = 2;
      if (word.size() == 2) {
        ++i;  // "--" ends the options and is dropped
        break;
      }
    }
    std::string_view name = std::string_view(word).substr(hyphens);
    // The name has at least one character here, since "-" and "--" were handled above, so front()
    // is valid.
    if (name.front() == '-' || name.front() == '=') {
      return Fail(
          Failf("bad flag syntax: " + word, {OptionMistake::Kind::kSyntax, std::string(name), i}));
    }
    // From here i is the next unread word, while at stays on the option itself for error reports.
    const std::size_t at = i++;

    std::optional<std::string_view> value;
    // Only the first "=" splits: "--o=a=b" gives name "o" and value "a=b". "-o=" gives an empty
    // value that still counts as given, so no further word is taken.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    Option* opt = Find(name);
    if (opt == nullptr) {
      // Reached only when the set defines no such option itself; its own "h" would take
      // precedence.
      if (name == "help" || name == "h") {
        PrintUsage();
        return Fail(Error::WithDetail("flag: help requested", HelpRequested{}));
      }
      return Fail(Failf(Format("flag provided but not defined: -%s", {name}),
                        {OptionMistake::Kind::kUnknown, std::string(name), at}));
    }

    if (opt->kind == Kind::kBool) {
      if (!value) {
        *opt->bool_value = true;
        // The next word is not consumed: "-v false" sets v to true and leaves "false" as the first
        // positional word.
        continue;
      }
      auto b = ParseBool(*value);
      if (!b) {
        return Fail(Failf(Format("invalid boolean value %q for -%s: parse error", {*value, name}),
                          {OptionMistake::Kind::kBadBool, std::string(name), at}));
      }
      *opt->bool_value = *b;
      continue;
    }

    // A text option takes the next word when no "=" was given, whatever it
    // looks like.
    if (!value) {
      if (i == args.size()) {
        return Fail(Failf(Format("flag needs an argument: -%s", {name}),
                          {OptionMistake::Kind::kNoValue, std::string(name), at}));
      }
      value = args[i++];
    }
    if (opt->kind == Kind::kString) {
      *opt->string_value = std::string(*value);
    } else if (auto set = opt->var->Set(*value); !set) {
      return Fail(Failf(Format("invalid value %q for flag -%s: %v", {*value, name, set.error()}),
                        {OptionMistake::Kind::kBadValue, std::string(name), at}));
    }
  }
  // Reached only on success. After a failure Args() keeps its earlier content, but options set
  // before the failing word keep their new values.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

void OptionSet::PrintUsage() const {
  std::vector<const Option*> sorted;
  for (const Option& o : options_) {
    sorted.push_back(&o);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });

  std::string out = "Usage of " + name_ + ":\n";
  for (const Option* o : sorted) {
    out += "  -" + o->name;
    switch (o->kind) {
      case Kind::kBool:
        break;
      case Kind::kString:
        out += " string";
        break;
      case Kind::kVar:
        out += " " + o->var->TypeName();
        break;
    }
    out += "\n    \t" + o->help;
    if (std::string note = DefaultNote(*o); !note.empty()) {
      out += " " + note;
    }
    out += "\n";
  }
  err_->Write(out);
}

}  // namespace tarnwick
