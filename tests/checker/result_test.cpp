/*
 * Pins the JSON form of a Result in both directions. One table gives Encode a Result and a style
 * and compares the exact text; another gives Decode a text and expects either the three fields or
 * an error. Each row runs as a test of its own, named by its first field. A last test feeds
 * Encode's output to Decode, which ties the two halves together.
 */
#include "checker/result.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarnwick::checker {
namespace {

using json::Value;
using Style = json::Encoder::Style;

struct EncodeCase {
  std::string name;
  Result result;
  Style style;
  // Compared byte for byte, so key order, spacing and escapes all count, as does the lack of a
  // final newline.
  std::string json;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheOutputForm) {
  const auto& c = GetParam();
  auto got = Encode(c.result, c.style);
  // Ends the test on an error, because the next line dereferences got.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EncodeTest,
    ::testing::Values(
        EncodeCase{"EmptyHasNoErrors", Result{{}, "2024-05-01T10:00:00Z", {}}, Style::kCompact,
                   R"({"checks":{},"timestamp":"2024-05-01T10:00:00Z"})"},
        EncodeCase{"CodesInByteOrder",
                   Result{{{"a", Value::Bool(true)},
                           {"T2", Value::Bool(false)},
                           {"T10", Value::Bool(true)},
                           {"B", Value::Bool(true)}},
                          "t",
                          {}},
                   Style::kCompact,
                   R"({"checks":{"B":true,"T10":true,"T2":false,"a":true},"timestamp":"t"})"},
        EncodeCase{"ValuesOfEveryKindKept",
                   Result{{{"n", Value::Number("1")},
                           {"s", Value::String("PASS")},
                           {"z", Value()},
                           {"l", Value::Array({Value::Bool(true)})}},
                          "",
                          {}},
                   Style::kCompact,
                   R"({"checks":{"l":[true],"n":1,"s":"PASS","z":null},"timestamp":""})"},
        EncodeCase{"ErrorsEscaped",
                   Result{{{"T1", Value::Bool(false)}}, "t", {"T1: a<b> & \"c\"\nline2"}},
                   Style::kCompact,
                   R"({"checks":{"T1":false},"timestamp":"t","errors":)"
                   R"(["T1: a\u003cb\u003e \u0026 \"c\"\nline2"]})"},
        EncodeCase{"IndentedNineLines",
                   Result{{{"T1", Value::Bool(false)}}, "2024-05-01T10:00:00Z", {"T1: timeout"}},
                   Style::kIndented,
                   "{\n"
                   "  \"checks\": {\n"
                   "    \"T1\": false\n"
                   "  },\n"
                   "  \"timestamp\": \"2024-05-01T10:00:00Z\",\n"
                   "  \"errors\": [\n"
                   "    \"T1: timeout\"\n"
                   "  ]\n"
                   "}"},
        EncodeCase{"IndentedEmptyChecks", Result{{}, "t", {}}, Style::kIndented,
                   "{\n  \"checks\": {},\n  \"timestamp\": \"t\"\n}"}),
    [](const auto& p) { return p.param.name; });

struct DecodeCase {
  std::string name;
  std::string text;
  // Rows with false leave want empty, as nothing reads it.
  bool ok;
  Result want;  // compared when ok
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReadsASavedResult) {
  const auto& c = GetParam();
  auto got = Decode(c.text);
  // For a refused text only the presence of a message is checked, so its wording may change
  // freely. The return keeps the field checks below from reading a missing value.
  if (!c.ok) {
    ASSERT_FALSE(got.has_value()) << "accepted " << c.text;
    EXPECT_FALSE(got.error().message().empty());
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The fields are compared one by one, so a failure shows which of them differs.
  EXPECT_EQ(got->Checks, c.want.Checks);
  EXPECT_EQ(got->Timestamp, c.want.Timestamp);
  EXPECT_EQ(got->Errors, c.want.Errors);
}

// Keys match in any letter case, unknown keys are skipped, and a null field counts as a missing
// one; a document that is just null gives an empty Result. A check may hold any JSON value, but a
// wrong type in the other fields refuses the whole document: one number among the errors is
// enough. White space may surround the document, yet a second value after it is an error.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeTest,
    ::testing::Values(
        DecodeCase{
            "Full",
            " \n{\"checks\":{\"A\":true,\"B\":false},\"timestamp\":\"t\","
            "\"errors\":[\"B: timeout\"]}\r\n",
            true,
            Result{{{"A", Value::Bool(true)}, {"B", Value::Bool(false)}}, "t", {"B: timeout"}}},
        DecodeCase{"EveryKindOfCheckKept",
                   R"({"checks":{"a":true,"b":"PASS","c":1,"d":null,"e":{"x":[]}}})", true,
                   Result{{{"a", Value::Bool(true)},
                           {"b", Value::String("PASS")},
                           {"c", Value::Number("1")},
                           {"d", Value()},
                           {"e", Value::Object({{"x", Value::Array({})}})}},
                          "",
                          {}}},
        DecodeCase{"KeysInAnyCaseOthersIgnored",
                   R"({"CHECKS":{"A":true},"TimeStamp":"t","Errors":null,"extra":[1]})", true,
                   Result{{{"A", Value::Bool(true)}}, "t", {}}},
        DecodeCase{"NullFields", R"({"checks":null,"timestamp":null,"errors":null})", true, {}},
        DecodeCase{"NullDocument", "null", true, {}},
        DecodeCase{"ObjectWithoutChecks", R"({"timestamp":"t"})", true, Result{{}, "t", {}}},
        DecodeCase{"Empty", "", false, {}}, DecodeCase{"OnlySpace", "  \n", false, {}},
        DecodeCase{"SyntaxError", R"({"checks":{"A":true})", false, {}},
        DecodeCase{"TrailingValue", R"({"checks":{}} {})", false, {}},
        DecodeCase{"TopLevelList", "[]", false, {}},
        DecodeCase{"TopLevelText", R"("checks")", false, {}},
        DecodeCase{"TopLevelBool", "true", false, {}}, DecodeCase{"TopLevelNumber", "3", false, {}},
        DecodeCase{"ChecksAsList", R"({"checks":[true]})", false, {}},
        DecodeCase{"ChecksAsText", R"({"checks":"A"})", false, {}},
        DecodeCase{"TimestampAsNumber", R"({"checks":{},"timestamp":1714557600})", false, {}},
        DecodeCase{"ErrorsAsText", R"({"errors":"boom"})", false, {}},
        DecodeCase{"ErrorsHoldANumber", R"({"errors":["ok",2]})", false, {}}),
    [](const auto& p) { return p.param.name; });

TEST(ResultJSON, RoundTripsThroughBothStyles) {
  // The values are ones that an encoder has to treat with care: "<&>", a line feed, and the UTF-8
  // bytes of U+2028. Each must come back as the same bytes, whether it was written raw or as an
  // escape.
  Result r{{{"T1", Value::Bool(true)}, {"T2", Value::Bool(false)}, {"x", Value::String("<&>")}},
           "2024-05-01T10:00:00Z",
           {"T2: line1\nline2", "\xe2\x80\xa8 sep"}};
  // Both styles must decode to the same Result, so the indentation may add nothing but white space
  // between tokens.
  for (Style style : {Style::kCompact, Style::kIndented}) {
    auto text = Encode(r, style);
    ASSERT_TRUE(text.has_value());
    auto back = Decode(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->Checks, r.Checks);
    EXPECT_EQ(back->Timestamp, r.Timestamp);
    EXPECT_EQ(back->Errors, r.Errors);
  }
}

}  // namespace
}  // namespace tarnwick::checker
