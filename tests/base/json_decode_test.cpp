#include "base/json_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::json {
namespace {

struct Record {
  std::string name = "old";
  std::int64_t count = 7;
  std::vector<std::string> seen;  // keys of members in the order handed over
};

// A Members that notes each key before handing it on to the fields.
class Noting final : public Members {
 public:
  Noting(Record& r) : r_(r), name_("name", &r.name), count_("count", &r.count) {}
  Target* Member(std::string_view key) override {
    r_.seen.emplace_back(key);
    return fields_.Member(key);
  }

 private:
  Record& r_;
  TextField name_;
  IntField count_;
  FieldSet fields_{&name_, &count_};
};

TEST(JsonDecodeText, HandsMembersOverInOrderUntilTheFirstError) {
  struct Case {
    std::string text;
    std::string name;
    std::int64_t count;
    std::vector<std::string> seen;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {R"({"name":"n","NAME":null,"Count":2,"other":{"name":"deep"},"count":3})",
       "n",
       3,
       {"name", "NAME", "Count", "other", "count"},
       ""},
      {R"({"name":"n","count":"x","name":"later"})",
       "n",
       7,
       {"name", "count"},
       R"(json: cannot decode string into field "count" of type integer)"},
      {R"({"count":1.5,"name":5})",
       "old",
       7,
       {"count"},
       R"(json: cannot decode number 1.5 into field "count" of type integer)"},
      {R"({"name":"n","count":"x","name":)",
       "n",
       7,
       {"name", "count"},
       "parse error at line 1, column 32: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    Record r;
    Noting members(r);
    RecordTarget target(members);
    auto res = DecodeText(c.text, target);
    if (c.error.empty()) {
      EXPECT_TRUE(res.has_value()) << c.text << ": " << res.error().message();
    } else {
      ASSERT_FALSE(res.has_value()) << c.text;
      EXPECT_EQ(res.error().message(), c.error) << c.text;
    }
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.count, c.count) << c.text;
    EXPECT_EQ(r.seen, c.seen) << c.text;
  }
}

// `piece` written `n` times in a row.
std::string Times(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// Long string literals are read without the reader's own buffer, straight
// into the string handed on: what they give must be what the reader gives
// for the same literal when short, piece for piece, keys included.
TEST(JsonDecodeText, LongStringsReadAsShortOnesDo) {
  const std::string pieces[] = {
      "plain ascii ",
      R"(\" \\ \/ \b \f \n \r \t)",
      R"(\u00e9\u20ac\u0041\u0000)",
      R"(\ud83d\ude00 pair)",
      R"(\ud800 lone high)",
      R"(\udc00 lone low)",
      R"(\ud800\ud83d\ude00 high, then a pair)",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "bad \xff\xfe bytes",
      "cut \xe2\x82 short",
      "\xed\xa0\x80 encoded surrogate",
  };
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece);
    auto one = Parse("\"" + piece + "\"");
    ASSERT_TRUE(one.has_value()) << one.error().message();
    const std::size_t n = 8192 / piece.size() + 1;
    const std::string want = Times(one->text(), n);
    const std::string literal = "\"" + Times(piece, n) + "\"";

    auto value = Parse(literal);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_TRUE(value->text() == want) << "the value differs";

    auto keyed = Parse("{" + literal + ":1," + literal + ":[" + literal + "]}");
    ASSERT_TRUE(keyed.has_value()) << keyed.error().message();
    ASSERT_EQ(keyed->members().size(), 2u);
    EXPECT_TRUE(keyed->members()[0].first == want) << "the key differs";
    EXPECT_TRUE(keyed->members()[1].first == want) << "the second key differs";
    EXPECT_TRUE(keyed->members()[1].second.items().at(0).text() == want);

    // The same through a field, from a text given up, in and out of place.
    for (const std::string& around : {literal, "{\"name\":" + literal + ",\"count\":2}"}) {
      std::string text = around.front() == '{' ? around : "{\"name\":" + around + "}";
      Record r;
      Noting members(r);
      RecordTarget target(members);
      ASSERT_TRUE(DecodeText(std::move(text), target).has_value());
      EXPECT_TRUE(r.name == want) << "the field differs";
    }
  }
}

// A long string that a field keeps takes over the storage of a text given
// up, when no other long string or long number reads from it later and the
// string fills at least half of it; anything else is copied out, and every
// value comes out whole.
TEST(JsonDecodeText, ALongStringTakesOverTheTextGivenUp) {
  const std::string a = Times("a", 10000);
  const std::string b = Times("b", 10000);
  const std::string big = "1" + Times("0", 400);
  struct Case {
    std::string name;
    std::string text;
    std::string want_name;
    bool taken;
  };
  const Case cases[] = {
      {"one long string", R"({"count":1,"name":")" + a + R"("})", a, true},
      {"escapes that shorten it a little", R"({"name":")" + Times(R"(ab\n)", 5000) + R"("})",
       Times("ab\n", 5000), true},
      // Escaped quotes at every place within 8-byte words, and across them.
      {"escaped quotes all along", R"({"name":")" + Times(R"(abcdefg\")", 2000) + R"("})",
       Times("abcdefg\"", 2000), true},
      {"escapes that shorten it to a third", R"({"name":")" + Times(R"(\u00e9)", 5000) + R"("})",
       Times("\xc3\xa9", 5000), false},
      {"a byte that is not UTF-8", R"({"name":")" + a + "\xff" + R"("})", a + "\xef\xbf\xbd",
       false},
      {"another long string after it", R"({"name":")" + a + R"(","other":")" + b + R"("})", a,
       false},
      {"another long string before it", R"({"other":")" + b + R"(","name":")" + a + R"("})", a,
       false},
      {"a long number after it", R"({"name":")" + a + R"(","other":)" + big + "}", a, false},
      // The later value is written into the storage the first one took.
      {"the field written again", R"({"name":")" + a + R"(","name":"short"})", "short", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    const char* storage = text.data();
    Record r;
    Noting members(r);
    RecordTarget target(members);
    auto res = DecodeText(std::move(text), target);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_TRUE(r.name == c.want_name) << "the value differs";
    EXPECT_EQ(r.name.data() == storage, c.taken);
  }
}

// The reader counts a long literal as the two bytes it reads in its place;
// an error after one still names the column of the text as it came.
TEST(JsonDecodeText, ErrorsAfterLongStringsNameTheirColumn) {
  const std::string a = Times("a", 5000);
  const std::string n = "1" + Times("0", 400);
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":")" + a + R"(", x})",
       "parse error at line 1, column 5013: syntax error while parsing object key - invalid "
       "literal; expected string literal"},
      {"{\"name\":\n\"" + a + "\"," + n + "}",
       "parse error at line 2, column 5404: syntax error while parsing object key - unexpected "
       "number literal; expected string literal"},
      {"{\"name\":\"" + a + "\",\n x}",
       "parse error at line 2, column 2: syntax error while parsing object key - invalid "
       "literal; expected string literal"},
  };
  for (const Case& c : cases) {
    Record r;
    Noting members(r);
    RecordTarget target(members);
    auto res = DecodeText(c.text, target);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.error);
  }
}

}  // namespace
}  // namespace tarnwick::json
