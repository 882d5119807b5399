// The hidden completion entry of the built program: what it answers for the
// words typed so far, from the command table and the commands' own options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "base/io.h"
#include "base/options.h"
#include "support/run_binary.h"

namespace tarnwick::testing {
namespace {

// The words of the answers to `tarnwick __complete N WORD...`, descriptions
// dropped, and the exit code.
struct Answer {
  int code = -1;
  std::vector<std::string> words;
  std::string out;
};

Answer Ask(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"__complete"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunTarnwick(argv);
  Answer a{r.exit_code, {}, r.out};
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    a.words.push_back(line.substr(0, line.find('\t')));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  return a;
}

using Words = std::vector<std::string>;

TEST(Complete, AnswersFromTheCommandTable) {
  struct Case {
    Words args;  // N, then the words
    Words want;
  };
  const Words commands{"login", "start",  "whoami", "check",   "submit",
                       "auth",  "logout", "doctor", "version", "help"};
  const Case cases[] = {
      // The command word, alone, after global options, after "--", and
      // with the word being completed left out.
      {{"0", ""}, commands},
      {{"0"}, commands},
      {{"0", "s"}, {"start", "submit"}},
      {{"1", "--insecure", "ch"}, {"check"}},
      {{"2", "--api-url", "http://127.0.0.1:1", "who"}, {"whoami"}},
      {{"1", "--api-url=http://127.0.0.1:1", "v"}, {"version"}},
      {{"1", "--", "lo"}, {"login", "logout"}},
      // Global options, in the documented form and in the single-hyphen one.
      {{"0", "-"}, {"--api-url", "--insecure", "--version", "--help"}},
      {{"0", "--i"}, {"--insecure"}},
      {{"0", "-ver"}, {"-version"}},
      {{"1", "--api-url", ""}, {}},
      {{"0", "--insecure="}, {"--insecure=true", "--insecure=false"}},
      // No hidden words, and nothing after an unknown one.
      {{"0", "__"}, {}},
      {{"1", "nope", ""}, {}},
      {{"1", "Check", "-"}, {}},
      // Each command's options, from its own definitions.
      {{"1", "login", "-"}, {"--open-browser", "--help"}},
      {{"1", "start", "--"}, {"--lab-id", "--mode", "--no-resume", "--help"}},
      {{"1", "whoami", "--"}, {"--json", "--pretty", "--help"}},
      {{"1", "check", "--"}, {"--json", "--pretty", "--submit", "--sync", "--task", "--help"}},
      {{"1", "submit", "--"}, {"--from", "--json", "--lab-session-id", "--pretty", "--help"}},
      {{"2", "check", "--json", "--s"}, {"--submit", "--sync"}},
      // Fixed values, as a word of their own or after "=".
      {{"2", "start", "--mode", ""}, {"local", "remote"}},
      {{"2", "start", "--mode", "l"}, {"local"}},
      {{"1", "start", "--mode=r"}, {"--mode=remote"}},
      {{"1", "check", "-sync=f"}, {"-sync=false"}},
      {{"2", "check", "--task", ""}, {}},
      {{"3", "check", "--task", "--json", "-"},
       {"--json", "--pretty", "--submit", "--sync", "--task", "--help"}},
      // A file name is the shell's to complete.
      {{"2", "submit", "--from", "res"}, {":files"}},
      {{"1", "submit", "--from=res"}, {":files"}},
      // After the options end, the words are the command's own.
      {{"2", "start", "first-steps", "-"}, {}},
      {{"2", "start", "--", "-"}, {}},
      {{"2", "whoami", "--json", ""}, {}},
      // The word after auth, and the words after help.
      {{"1", "auth", ""}, {"status", "logout"}},
      {{"1", "auth", "l"}, {"logout"}},
      {{"2", "auth", "status", ""}, {}},
      {{"1", "help", ""}, commands},
      {{"1", "help", "w"}, {"whoami"}},
      {{"2", "help", "auth", "s"}, {"status"}},
      {{"2", "help", "start", ""}, {}},
      {{"1", "version", ""}, {}},
      {{"1", "logout", "-"}, {"--help"}},
      {{"1", "doctor", "--"}, {"--json", "--pretty", "--help"}},
      // Words after the one being completed are ignored.
      {{"0", "ch", "--json", "extra"}, {"check"}},
  };
  for (const auto& c : cases) {
    Answer a = Ask(c.args);
    EXPECT_EQ(a.code, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(a.words, c.want) << ::testing::PrintToString(c.args);
  }
}

TEST(Complete, DescribesCommandsAndOptions) {
  EXPECT_EQ(Ask({"0", "who"}).out, "whoami\tshow who you are signed in as\n");
  EXPECT_EQ(Ask({"1", "start", "--no"}).out, "--no-resume\talways create a new session\n");
  EXPECT_EQ(Ask({"2", "start", "--mode", "r"}).out, "remote\n");
}

TEST(Complete, RefusesAMissingOrBadCount) {
  for (const Words& args : {Words{}, Words{"x", "start"}, Words{"-1"}, Words{"1x"}}) {
    Answer a = Ask(args);
    EXPECT_EQ(a.code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(a.out, "");
  }
}

// The options that completion and help read are the ones each handler
// parses: the definer's usage block is the one the command prints for -h.
TEST(Complete, DefinersMatchTheHandlersOptions) {
  for (const app::Command& c : app::kCommands) {
    if (c.options == nullptr) {
      continue;
    }
    const std::string word(c.word);
    StringWriter usage;
    OptionSet set(word, usage);
    c.options(set);
    set.PrintUsage();
    ProgramResult r = RunTarnwick({word, "-h"});
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.err, usage.str() + "flag: help requested\n") << word;
  }
}

}  // namespace
}  // namespace tarnwick::testing
