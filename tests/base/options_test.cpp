/*
 * Checks the command-line option parser: what it accepts, the errors it reports, the usage block
 * it prints and the entries it gives to help and completion. Options are defined on an OptionSet
 * first, then Parse fills their values and leaves the remaining words in Args. Fixture gathers one
 * set with its error writer, and most tests build a new one for each case because values and
 * written text pile up in it. The usage block is compared as exact text, both alone and after an
 * error message.
 */
#include "base/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"

namespace tarnwick {
namespace {

using Words = std::vector<std::string>;

// A repeatable option that collects every value and refuses "bad".
class TaskList final : public OptionValue {
 public:
  // Accepted values add up instead of replacing one another, and a refused one leaves items
  // unchanged. The text of the error becomes the end of the message from Parse: invalid value
  // "bad" for flag -task: not a task code.
  ErrorOr<void> Set(std::string_view text) override {
    if (text == "bad") {
      return Fail("not a task code");
    }
    items.emplace_back(text);
    return {};
  }
  // Joins the items with commas. An empty list gives an empty string, for which the usage block
  // shows no default.
  std::string String() const override {
    std::string s;
    for (const auto& i : items) {
      s += (s.empty() ? "" : ",") + i;
    }
    return s;
  }
  std::vector<std::string> items;
};

// An option set like a command's: two booleans (one defaulting to true), two
// text options (one with a default) and a repeatable option.
struct Fixture {
  // The order of members matters: err is handed to set, and set makes the pointers below it, so
  // each must be built before the member that uses it.
  StringWriter err;
  TaskList tasks;
  OptionSet set{"check", err};
  // The pointers lead to the option's current value: its default at first, and after Parse what
  // the words said.
  bool* json = set.Bool("json", false, "output as JSON");
  bool* sync = set.Bool("sync", true, "send results to the service");
  std::string* mode = set.String("mode", "", "how to run");
  std::string* url = set.String("api-url", "https://example.test", "Tarnwick API URL");
  Fixture() { set.Var(tasks, "task", "task code to run (repeatable)"); }
};

// Options are listed by name, not in the order Fixture defines them. Booleans show no type word,
// text options show string and custom ones value. A default of false or of empty text is left out,
// so only api-url and sync have a note.
const std::string kUsage =
    "Usage of check:\n"
    "  -api-url string\n"
    "    \tTarnwick API URL (default \"https://example.test\")\n"
    "  -json\n"
    "    \toutput as JSON\n"
    "  -mode string\n"
    "    \thow to run\n"
    "  -sync\n"
    "    \tsend results to the service (default true)\n"
    "  -task value\n"
    "    \ttask code to run (repeatable)\n";

TEST(OptionSetParse, AcceptsTheSyntax) {
  struct Case {
    Words args;
    bool json;
    bool sync;
    std::string mode;
    std::string url;
    Words tasks;
    Words rest;
  };
  // A text option takes the next word whatever it looks like, so after --mode the word --json is
  // its value. With = the split is at the first sign: --mode=a=b gives a=b. Reading stops at the
  // first word that is not an option, including a lone dash and an empty word, and that word stays
  // in rest. The first -- also ends the options but is dropped; a second one is kept.
  const Case cases[] = {
      {{}, false, true, "", "https://example.test", {}, {}},
      {{"-json"}, true, true, "", "https://example.test", {}, {}},
      {{"--json", "--sync=false"}, true, false, "", "https://example.test", {}, {}},
      {{"-sync=0", "-sync=T"}, false, true, "", "https://example.test", {}, {}},
      {{"--mode=remote"}, false, true, "remote", "https://example.test", {}, {}},
      {{"--mode", "remote", "-mode", "local"},
       false,
       true,
       "local",
       "https://example.test",
       {},
       {}},
      {{"--mode", "--json"}, false, true, "--json", "https://example.test", {}, {}},
      {{"--mode="}, false, true, "", "https://example.test", {}, {}},
      {{"--mode=a=b"}, false, true, "a=b", "https://example.test", {}, {}},
      {{"--api-url", " spaced "}, false, true, "", " spaced ", {}, {}},
      {{"--task", "a", "-task=b", "--task", "a"},
       false,
       true,
       "",
       "https://example.test",
       {"a", "b", "a"},
       {}},
      // A boolean never takes the next word.
      {{"--json", "false"}, true, true, "", "https://example.test", {}, {"false"}},
      {{"--", "--json"}, false, true, "", "https://example.test", {}, {"--json"}},
      {{"--json", "--", "--", "x"}, true, true, "", "https://example.test", {}, {"--", "x"}},
      {{"-", "--json"}, false, true, "", "https://example.test", {}, {"-", "--json"}},
      {{"word", "--json"}, false, true, "", "https://example.test", {}, {"word", "--json"}},
      {{"", "--json"}, false, true, "", "https://example.test", {}, {"", "--json"}},
      {{"-json", "status", "--bogus"},
       true,
       true,
       "",
       "https://example.test",
       {},
       {"status", "--bogus"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.set.Parse(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.has_value()) << label << ": " << r.error().message();
    EXPECT_EQ(*f.json, c.json) << label;
    EXPECT_EQ(*f.sync, c.sync) << label;
    EXPECT_EQ(*f.mode, c.mode) << label;
    EXPECT_EQ(*f.url, c.url) << label;
    EXPECT_EQ(f.tasks.items, c.tasks) << label;
    EXPECT_EQ(f.set.Args(), c.rest) << label;
    // A successful parse writes nothing.
    EXPECT_EQ(f.err.str(), "") << label;
  }
}

TEST(OptionSetParse, AcceptsEveryBooleanText) {
  const std::pair<std::string, bool> cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const auto& [text, want] : cases) {
    // The value is set to the opposite of what is wanted before parsing. Without that, the texts
    // for false would pass even if Parse did nothing, since the default is false.
    Fixture f;
    *f.json = !want;
    ASSERT_TRUE(f.set.Parse({"--json=" + text})) << text;
    EXPECT_EQ(*f.json, want) << text;
  }
}

TEST(OptionSetParse, ReportsErrorsWithMessageThenUsage) {
  using Kind = OptionMistake::Kind;
  struct Case {
    Words args;
    std::string message;
    // What the error carries for a caller that says what to type instead:
    // the kind of mistake, the name as typed and the index of its word.
    Kind kind;
    std::string name;
    std::size_t word;
  };
  // Messages show a known option with one dash however it was typed, while syntax errors repeat
  // the word as it stands. At most two dashes are taken off a name, so ---json is reported as
  // -json. The word index counts from 0 and points at the option, not at its value: for --task bad
  // it is 0, and for --sync=yes after --mode x it is 2.
  const Case cases[] = {
      {{"---json"}, "bad flag syntax: ---json", Kind::kSyntax, "-json", 0},
      {{"-=x"}, "bad flag syntax: -=x", Kind::kSyntax, "=x", 0},
      {{"--=x"}, "bad flag syntax: --=x", Kind::kSyntax, "=x", 0},
      {{"--insecure"}, "flag provided but not defined: -insecure", Kind::kUnknown, "insecure", 0},
      {{"-json", "-nope=1"}, "flag provided but not defined: -nope", Kind::kUnknown, "nope", 1},
      {{"-JSON"}, "flag provided but not defined: -JSON", Kind::kUnknown, "JSON", 0},
      {{"--mode"}, "flag needs an argument: -mode", Kind::kNoValue, "mode", 0},
      {{"--json", "--api-url"}, "flag needs an argument: -api-url", Kind::kNoValue, "api-url", 1},
      {{"--json=maybe"},
       "invalid boolean value \"maybe\" for -json: parse error",
       Kind::kBadBool,
       "json",
       0},
      {{"--json="}, "invalid boolean value \"\" for -json: parse error", Kind::kBadBool, "json", 0},
      {{"--mode", "x", "--sync=yes"},
       "invalid boolean value \"yes\" for -sync: parse error",
       Kind::kBadBool,
       "sync",
       2},
      {{"--json=tr\"ue\n"},
       "invalid boolean value \"tr\\\"ue\\n\" for -json: parse error",
       Kind::kBadBool,
       "json",
       0},
      {{"--task", "bad"},
       "invalid value \"bad\" for flag -task: not a task code",
       Kind::kBadValue,
       "task",
       0},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.set.Parse(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_FALSE(r.has_value()) << label;
    EXPECT_EQ(r.error().message(), c.message) << label;
    // The same message goes to the caller and to the writer, where a line break and the usage
    // block follow it.
    EXPECT_EQ(f.err.str(), c.message + "\n" + kUsage) << label;
    // The details travel inside the error and are looked up by type; Find gives null for a type
    // that the error does not carry, as the HelpRequested check below shows.
    const auto* mistake = r.error().Find<OptionMistake>();
    ASSERT_NE(mistake, nullptr) << label;
    EXPECT_EQ(mistake->kind, c.kind) << label;
    EXPECT_EQ(mistake->name, c.name) << label;
    EXPECT_EQ(mistake->word, c.word) << label;
    EXPECT_EQ(r.error().Find<HelpRequested>(), nullptr) << label;
  }
}

TEST(OptionSetParse, HelpWritesOnlyTheUsageBlock) {
  for (const std::string word : {"-h", "-help", "--h", "--help", "--help=1"}) {
    Fixture f;
    // Help is found after another option and before one, and it ends the parse with an error even
    // though the words around it are valid. A value, as in --help=1, makes no difference.
    auto r = f.set.Parse({"--json", word, "--mode", "x"});
    ASSERT_FALSE(r.has_value()) << word;
    EXPECT_EQ(r.error().message(), "flag: help requested") << word;
    EXPECT_NE(r.error().Find<HelpRequested>(), nullptr) << word;
    // Unlike a mistake, the message is not written: the caller gets it, and the writer gets the
    // usage block alone.
    EXPECT_EQ(f.err.str(), kUsage) << word;
  }
  // A mistake is not a request for help, whatever its text.
  Fixture wrong;
  // Names are not completed from a prefix, so --hel is an unknown option.
  auto r = wrong.set.Parse({"--hel"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Find<HelpRequested>(), nullptr);
  // After the options end, help words are just positional.
  Fixture f;
  ASSERT_TRUE(f.set.Parse({"status", "--help"}));
  EXPECT_EQ(f.set.Args(), (Words{"status", "--help"}));
}

TEST(OptionSetUsage, ShowsDefaultsOnlyWhenSet) {
  StringWriter err;
  OptionSet set("tarnwick", err);
  set.Bool("version", false, "show version information");
  // The default of a text option is shown in quotes with its own quotes and tab escaped, which
  // keeps the note on one line. The default of a custom option is shown as its String() gives it:
  // x,y.
  set.String("api-url", "https://a.test/\"q\"\t", "Tarnwick API URL");
  set.String("empty", "", "no default");
  set.Bool("on", true, "on by default");
  TaskList filled;
  filled.items = {"x", "y"};
  set.Var(filled, "filled", "repeatable with a default");
  // Defined last but listed second, because the block is sorted by name.
  TaskList none;
  set.Var(none, "b-none", "repeatable without a default");
  set.PrintUsage();
  EXPECT_EQ(err.str(),
            "Usage of tarnwick:\n"
            "  -api-url string\n"
            "    \tTarnwick API URL (default \"https://a.test/\\\"q\\\"\\t\")\n"
            "  -b-none value\n"
            "    \trepeatable without a default\n"
            "  -empty string\n"
            "    \tno default\n"
            "  -filled value\n"
            "    \trepeatable with a default (default x,y)\n"
            "  -on\n"
            "    \ton by default (default true)\n"
            "  -version\n"
            "    \tshow version information\n");

  StringWriter empty_err;
  OptionSet empty("none", empty_err);
  empty.PrintUsage();
  // With no options only the heading is left.
  EXPECT_EQ(empty_err.str(), "Usage of none:\n");
}

// What completion and help read: every option sorted by name, whether it
// takes a value, the usage block's default note, and the hint; hints change
// nothing in the usage block.
TEST(OptionSetEntries, DescribeEveryOptionAsTheUsageBlockDoes) {
  Fixture f;
  f.set.Hint("mode", {.words = {"local", "remote"}});
  f.set.Hint("api-url", {.name = "URL"});
  f.set.Hint("nope", {.name = "X"});  // no such option: ignored
  std::vector<std::string> names;
  for (const OptionSet::Entry& e : f.set.Entries()) {
    names.push_back(e.name);
  }
  // The checks below use fixed positions in this order: 0 is api-url, 1 json, 2 mode, 3 sync and 4
  // task.
  EXPECT_EQ(names, (Words{"api-url", "json", "mode", "sync", "task"}));
  auto entries = f.set.Entries();
  EXPECT_TRUE(entries[0].takes_value);
  EXPECT_EQ(entries[0].default_note, "(default \"https://example.test\")");
  EXPECT_EQ(entries[0].hint.name, "URL");
  // Booleans take no value from the next word. For json the default is false, so its note is
  // empty, just as the usage block shows none.
  EXPECT_FALSE(entries[1].takes_value);
  EXPECT_EQ(entries[1].default_note, "");
  EXPECT_EQ(entries[2].hint.words, (Words{"local", "remote"}));
  EXPECT_EQ(entries[3].default_note, "(default true)");
  EXPECT_TRUE(entries[4].takes_value);
  // A hint's own help text stands for the option's in help and completion,
  // never in the usage block.
  f.set.Hint("json", {.help = "print JSON, for scripts"});
  // Entries is called again because this hint was given after the list above was taken. The entry
  // for mode has a hint without help text, so it keeps the text from its definition.
  EXPECT_EQ(f.set.Entries()[1].help, "print JSON, for scripts");
  EXPECT_EQ(f.set.Entries()[2].help, "how to run");
  f.set.PrintUsage();
  EXPECT_EQ(f.err.str(), kUsage);
}

// A set built by a function keeps the custom values it owns.
TEST(OptionSetEntries, OwnedValuesOutliveTheirDefiner) {
  StringWriter err;
  OptionSet set("check", err);
  // No variable here holds the TaskList, so the set has to keep it alive after the lambda returns.
  auto define = [](OptionSet& s) { s.Var<TaskList>("task", "task code to run (repeatable)"); };
  define(set);
  ASSERT_TRUE(set.Parse({"--task", "A", "-task=B", "rest"}));
  EXPECT_EQ(set.Args(), Words{"rest"});
  // With no pointer to the items, the refusal of "bad" is the proof that Parse still reaches the
  // Set method of TaskList.
  EXPECT_FALSE(set.Parse({"--task", "bad"}));
}

}  // namespace
}  // namespace tarnwick
