// The JSON reader: any bytes either parse or fail with a message; a parsed
// value written out again (compact and indented) parses to the same value,
// and writing that one gives the same text.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  auto v = json::Parse(text);
  if (!v) {
    const std::string& msg = v.error().message();
    Require(!msg.empty(), "a parse error has a message");
    // The reader's echo of the broken token is cut off: it may be a secret.
    Require(msg.find("last read") == std::string::npos, "no echo of the input", msg);
    return 0;
  }
  for (auto style : {json::Encoder::Style::kCompact, json::Encoder::Style::kIndented}) {
    json::Encoder enc(style);
    enc.Write(*v);
    std::string once = enc.Take();
    auto again = json::Parse(once);
    Require(again.has_value(), "written JSON parses", once);
    Require(*again == *v, "written JSON reads back as the same value", once);
    json::Encoder enc2(style);
    enc2.Write(*again);
    Require(enc2.str() == once, "writing is stable", once);
  }
  // The field readers take any kind without failing hard.
  std::string s;
  std::int64_t i = 0;
  bool b = false;
  (void)json::ReadString(*v, "s", s);
  if (json::ReadInt(*v, "i", i) && v->kind() == json::Value::Kind::kNumber) {
    // Only plain integer literals in range are read as integers.
    Require(v->text() == std::to_string(i) || v->text() == "-0", "integers read exactly",
            v->text());
  }
  (void)json::ReadBool(*v, "b", b);
  (void)json::ReadArray(*v, "a",
                        [&](const json::Value& item) { return json::ReadInt(item, "a", i); });
  (void)json::ReadObject(*v,
                         {{"s", [&](const json::Value& f) { return json::ReadString(f, "s", s); }},
                          {"i", [&](const json::Value& f) { return json::ReadInt(f, "i", i); }}});
  return 0;
}
