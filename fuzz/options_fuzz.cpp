// The option parser: the input is a command line, one word per line. Any
// words either parse or fail with a message that is also written to the error
// writer; on success the positional words are the tail of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/text.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

namespace {

// A repeatable option that refuses empty values and values with a comma.
class ListValue final : public OptionValue {
 public:
  ErrorOr<void> Set(std::string_view text) override {
    if (text.empty() || text.find(',') != std::string_view::npos) {
      return Fail("empty or comma");
    }
    items_.emplace_back(text);
    return {};
  }
  std::string String() const override { return Join(items_, ","); }

 private:
  std::vector<std::string> items_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  for (std::string_view word : Split(fuzz::AsText(data, size), '\n')) {
    args.emplace_back(word);
  }
  StringWriter err;
  OptionSet set("tarnwick check", err);
  bool* json_out = set.Bool("json", false, "print JSON");
  bool* yes = set.Bool("yes", true, "assume yes");
  std::string* api = set.String("api-url", "https://api.tarnwick.invalid", "service URL");
  std::string* lab = set.String("lab", "", "lab slug");
  ListValue tasks;
  set.Var(tasks, "task", "task code (repeatable)");

  auto parsed = set.Parse(args);
  if (!parsed) {
    const std::string& msg = parsed.error().message();
    Require(!msg.empty(), "a parse error has a message");
    if (msg != "flag: help requested") {
      Require(err.str().starts_with(msg + "\n"), "the message is written first", err.str());
    }
    Require(err.str().find("Usage of tarnwick check:\n") != std::string::npos,
            "the usage block follows", err.str());
    return 0;
  }
  Require(err.str().empty(), "a successful parse writes nothing", err.str());
  const auto& rest = set.Args();
  Require(rest.size() <= args.size(), "positional words come from the input");
  for (std::size_t i = 0; i < rest.size(); ++i) {
    Require(rest[i] == args[args.size() - rest.size() + i], "positional words are the tail");
  }
  (void)json_out;
  (void)yes;
  (void)api;
  (void)lab;
  return 0;
}
