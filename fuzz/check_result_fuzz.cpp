// The check-result reader: a result that decodes is encoded (compact and
// indented), decoded again and encoded again, giving the same text.
#include <cstdint>
#include <string>

#include "checker/result.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

// Input that Decode rejects ends the run normally once its error is seen to have a message, while
// any broken property aborts inside Require, so the dereferences after each check are reached only
// with a value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = checker::Decode(fuzz::AsText(data, size));
  if (!first) {
    Require(!first.error().message().empty(), "an error has a message");
    return 0;
  }
  for (auto style : {json::Encoder::Style::kCompact, json::Encoder::Style::kIndented}) {
    auto once = checker::Encode(*first, style);
    Require(once.has_value(), "a decoded result encodes");
    auto second = checker::Decode(*once);
    Require(second.has_value(), "an encoded result decodes", *once);
    // An entry lost in the first Encode would be missing from both texts, which would still match;
    // comparing counts with the original catches it, as 3 checks against 2.
    Require(second->Checks.size() == first->Checks.size() &&
                second->Errors.size() == first->Errors.size(),
            "the same checks and errors", *once);
    auto again = checker::Encode(*second, style);
    Require(again.has_value() && *again == *once, "decode, encode, decode gives the same result",
            *once);
  }
  return 0;
}
