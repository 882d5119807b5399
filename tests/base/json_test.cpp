/*
 * Checks the JSON reader, the typed field readers and the encoder, mostly with tables of input and
 * exact expected output. Text goes through Parse into a Value tree that keeps member order,
 * repeated keys and number literals; ReadObject and ReadArray then hand members and elements to
 * callbacks that fill plain variables. The encoder turns trees or single calls back into text, and
 * many parse tests use it to see what the tree holds. Error messages are compared word for word in
 * many places, so a change of wording there has to be made here too.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::json {
namespace {

// Relies on the encoder's default style being the compact one, so the result has no white space
// outside strings.
std::string Compact(const Value& v) {
  return Encoder().Write(v).Take();
}

TEST(JsonParse, KeepsOrderDuplicatesAndLiteralNumbers) {
  struct Case {
    std::string in;
    std::string rewritten;
  };
  const Case cases[] = {
      {" \t\r\n{\"b\" : 1 , \"a\":[true,false,null], \"c\":\"x\"}\n ",
       R"({"b":1,"a":[true,false,null],"c":"x"})"},
      {R"({"a":1,"A":2,"a":3})", R"({"a":1,"A":2,"a":3})"},
      {"1.50", "1.50"},
      {"-0.0e+3", "-0.0e+3"},
      {"18446744073709551615", "18446744073709551615"},
      {"99999999999999999999999", "99999999999999999999999"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-99999999999999999999", "-99999999999999999999"},
      {R"("\u00e9\n\/\"")", "\"\xc3\xa9\\n/\\\"\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("<a&b>")", R"("\u003ca\u0026b\u003e")"},
      {R"("nul\u0000byte")", R"("nul\u0000byte")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[{}]]", "[[],{},[{}]]"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(Compact(*v), c.rewritten) << c.in;
  }
}

TEST(JsonParse, RejectsAnythingButOneValue) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      "{a:1}",
      "1 2",
      "{} {}",
      "[1]x",
      "tru",
      "True",
      "NaN",
      "01",
      "1.",
      ".5",
      "+1",
      "'a'",
      "/* c */ 1",
      "\"raw\x01control\"",
      "\xff",  // bad bytes outside a string are still refused
      "[1,\xff]",
      "{\"a\"\xff:1}",
      "\"\\ud800",
      R"("\x41")",
      "\"unterminated",
      "\xef\xbb\xbf{}",  // a byte-order mark is not white space
      " \xef\xbb\xbf{}",
  };
  for (const auto& in : cases) {
    auto v = Parse(in);
    ASSERT_FALSE(v.has_value()) << "accepted: " << in;
    const std::string& msg = v.error().message();
    EXPECT_FALSE(msg.empty()) << in;
    // The reader's internal tag is not part of the message.
    EXPECT_NE(msg.front(), '[') << msg;
  }
}

// Any valid JSON number is read, whatever its size or precision, and kept as
// written: only a field that reads a number judges its range.
TEST(JsonParse, NumbersOfAnySizeAreKeptAsWritten) {
  // Most of these do not fit a double. The one with 1000 zeros has a small-looking mantissa of
  // 10^-1001, but its exponent of 1400 makes it 10^399, past the limit of about 1.8 * 10^308;
  // 1e-400 would round to zero.
  const std::string cases[] = {
      "1E400",
      "-1e+99999999999999999999",
      "1e-400",
      std::string(400, '9'),
      "0." + std::string(1000, '0') + "1e1400",
      "123456789012345678901234567890.123456789012345678901234567890",
      std::string(100000, '7'),
  };
  for (const auto& literal : cases) {
    // Cut to 40 characters so that a failure does not print 100000 digits.
    SCOPED_TRACE(literal.substr(0, 40));
    // The literal stands once as a member and once as an element, and the 2 after it shows that
    // reading goes on at the right place.
    auto v = Parse(R"({"skip":)" + literal + R"(,"a":[)" + literal + R"(,2]})");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    ASSERT_EQ(v->members().size(), 2u);
    EXPECT_EQ(v->members()[0].second.text(), literal);
    EXPECT_EQ(v->members()[1].second.items()[0].text(), literal);
    EXPECT_EQ(v->members()[1].second.items()[1].text(), "2");

    // An integer field judges the number; its error shows only the start of it.
    std::int64_t n = 0;
    // Every literal fails here for one of two reasons: it has a fraction or an exponent, or it is
    // an integer outside the range of int64.
    auto read = ReadInt(v->members()[0].second, "n", n);
    ASSERT_FALSE(read.has_value());
    // The bound matters for the literal of 100000 digits, which would otherwise fill the message.
    // The next check wants the first 20 characters, or the whole literal if it is shorter, as with
    // 1E400.
    EXPECT_LT(read.error().message().size(), 600u);
    EXPECT_TRUE(
        read.error().message().starts_with("json: cannot decode number " + literal.substr(0, 20)))
        << read.error().message();
  }
  // A number that is not valid JSON is still refused.
  const std::string bad_numbers[] = {"1e", "-", "1.e5", "0" + std::string(100, '1')};
  // The last one is a zero followed by 100 ones: a leading zero is refused at any length.
  for (const std::string& bad : bad_numbers) {
    EXPECT_FALSE(Parse("[" + bad + "]").has_value()) << bad;
  }
}

TEST(JsonParse, ReadsBadTextInStringsAsReplacementCharacters) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string kFFFD = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;  // the string's text
  };
  const Case cases[] = {
      {"\"bad\xffutf8\"", "bad" + kFFFD + "utf8"},
      {"\"overlong\xc0\xaf\"", "overlong" + kFFFD + kFFFD},
      {"\"cut\xe2\x82\"", "cut" + kFFFD + kFFFD},
      {"\"\xe2\x82\"", kFFFD + kFFFD},
      {"\"encoded surrogate\xed\xa0\x80\"", "encoded surrogate" + kFFFD + kFFFD + kFFFD},
      {"\"\x80\x80\"", kFFFD + kFFFD},
      {"\"ok \xc3\xa9\xf0\x9f\x98\x80\"", "ok \xc3\xa9\xf0\x9f\x98\x80"},
      {R"("\ud800")", kFFFD},
      {R"("\uDBFFx")", kFFFD + "x"},
      {R"("\udc00")", kFFFD},
      {R"("\ud800\ud800\udc00")", kFFFD + "\xf0\x90\x80\x80"},
      {R"("\ud83d\ude00\ude00")", "\xf0\x9f\x98\x80" + kFFFD},
      {R"("\ud800\n")", kFFFD + "\n"},
      {R"("\ud800\u0041")", kFFFD + "A"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {"\"\\\"\xff\"", "\"" + kFFFD},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    ASSERT_EQ(v->kind(), Value::Kind::kString) << c.in;
    EXPECT_EQ(v->text(), c.want) << c.in;
  }

  // Keys too, and a record reads the repaired text.
  auto v = Parse("{\"k\xff\":\"\\udfff\",\"n\":[\"\xc1\"]}");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(Compact(*v), "{\"k" + kFFFD + "\":\"" + kFFFD + "\",\"n\":[\"" + kFFFD + "\"]}");
}

TEST(JsonParse, ErrorTellsWhere) {
  auto v = Parse("{\"a\": tru}");
  ASSERT_FALSE(v.has_value());
  // Only the start of the position is fixed; the column number itself is left open.
  EXPECT_NE(v.error().message().find("line 1, column"), std::string::npos) << v.error().message();
}

TEST(JsonParse, ErrorNeverEchoesTheBrokenToken) {
  // A damaged credentials file or answer must not put its token in an error.
  const std::string cases[] = {
      R"({"access_token":"s3cr3t-value)",
      R"({"access_token":"s3cr3t-value\q"})",
      "{\"access_token\":\"s3cr3t-value\x01\"}",
      R"({"s3cr3t-value)",
      R"({"s3cr3t-value':x)",
      R"([s3cr3t-value])",
      R"(["ab'; expected s3cr3t-value)",
      R"({"ab'; expected s3cr3t-value)",
  };
  // Two of the inputs carry the text '; expected inside the broken token. That is wording an error
  // message may use after a quoted token, so cutting the message at its first occurrence would
  // leave the rest of the token in place.
  for (const auto& in : cases) {
    auto v = Parse(in);
    ASSERT_FALSE(v.has_value()) << in;
    EXPECT_EQ(v.error().message().find("s3cr3t"), std::string::npos) << v.error().message();
    // These words would introduce the text read so far, so they must be gone along with it.
    EXPECT_EQ(v.error().message().find("last read"), std::string::npos) << v.error().message();
  }
  auto key = Parse(R"({"abc)");
  ASSERT_FALSE(key.has_value());
  // The input has five characters, so column 6 is one past its end. What was being parsed and what
  // was expected stay in the message; the unfinished key abc does not.
  EXPECT_EQ(key.error().message(),
            "parse error at line 1, column 6: syntax error while parsing object key - invalid "
            "string: missing closing quote; expected string literal");
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  std::string ok = std::string(200, '[') + std::string(200, ']');
  // Balanced input of 200 levels is well under the limit and must still be read.
  EXPECT_TRUE(Parse(ok).has_value());

  std::string deep(1'000'000, '[');
  auto v = Parse(deep);
  ASSERT_FALSE(v.has_value());
  // None of the brackets is closed, yet the message is about depth and not about a missing end:
  // the limit of 512 stops the reading long before the input runs out.
  EXPECT_EQ(v.error().message(), "nesting deeper than 512 levels");

  std::string deep_objects;
  for (int i = 0; i < 100'000; ++i) {
    deep_objects += "{\"a\":";
  }
  // Objects must be refused as well as arrays. This text also ends without a value, so only the
  // refusal is checked, not its reason.
  EXPECT_FALSE(Parse(deep_objects).has_value());
}

// A record as the client and the credentials reader use them.
struct Record {
  std::string name;
  std::int64_t count = 0;
  bool active = false;

  friend bool operator==(const Record&, const Record&) = default;
};

// Each entry pairs a key with a callback that writes into r. The name given again inside the
// callback is the one that error messages show, so the two have to be kept the same by hand.
ErrorOr<void> ReadRecord(const Value& v, Record& r) {
  return ReadObject(v,
                    {
                        {"name", [&](const Value& x) { return ReadString(x, "name", r.name); }},
                        {"count", [&](const Value& x) { return ReadInt(x, "count", r.count); }},
                        {"active", [&](const Value& x) { return ReadBool(x, "active", r.active); }},
                    });
}

TEST(JsonReadObject, MatchesKeysAndChecksTypes) {
  // No field has its default value here, so a field that was left alone can be told from one that
  // was reset.
  const Record start{"old", 7, true};
  struct Case {
    std::string in;
    Record want;
    std::string err;  // empty: success
  };
  // Members are applied in input order, so the last match wins whatever its case. A null leaves
  // the field as it is: after "x" then null the name is still "x". Integers must be written as
  // integers, so 1.0 and 1e3 are refused although their values are whole, and both ends of the
  // int64 range are tried with the first number beyond each.
  const Case cases[] = {
      {R"({"name":"n","count":-3,"active":false})", {"n", -3, false}, ""},
      {R"({"NAME":"n","Count":4,"aCtIvE":false})", {"n", 4, false}, ""},
      {R"({"name":"first","NAME":"second"})", {"second", 7, true}, ""},
      {R"({"Name":"first","name":"second","nAmE":"third"})", {"third", 7, true}, ""},
      {R"({"name":null,"count":null,"active":null})", start, ""},
      {R"({"name":"x","name":null})", {"x", 7, true}, ""},
      {"null", start, ""},
      {R"({"other":{"name":"deep"},"list":[1,2],"na me":"x"})", start, ""},
      {R"({"count":9223372036854775807})", {"old", 9223372036854775807, true}, ""},
      {R"({"count":-9223372036854775808})", {"old", INT64_MIN, true}, ""},
      {R"({"count":-0})", {"old", 0, true}, ""},
      {R"({"count":"5"})", {}, R"(json: cannot decode string into field "count" of type integer)"},
      {R"({"count":1.5})",
       {},
       R"(json: cannot decode number 1.5 into field "count" of type integer)"},
      {R"({"count":1.0})",
       {},
       R"(json: cannot decode number 1.0 into field "count" of type integer)"},
      {R"({"count":1e3})",
       {},
       R"(json: cannot decode number 1e3 into field "count" of type integer)"},
      {R"({"count":2E1})",
       {},
       R"(json: cannot decode number 2E1 into field "count" of type integer)"},
      {R"({"count":9223372036854775808})",
       {},
       R"(json: cannot decode number 9223372036854775808 into field "count" of type integer)"},
      {R"({"count":18446744073709551615})",
       {},
       R"(json: cannot decode number 18446744073709551615 into field "count" of type integer)"},
      {R"({"count":-9223372036854775809})",
       {},
       R"(json: cannot decode number -9223372036854775809 into field "count" of type integer)"},
      {R"({"count":true})", {}, R"(json: cannot decode bool into field "count" of type integer)"},
      {R"({"name":5})", {}, R"(json: cannot decode number into field "name" of type string)"},
      {R"({"name":["a"]})", {}, R"(json: cannot decode array into field "name" of type string)"},
      {R"({"active":"true"})",
       {},
       R"(json: cannot decode string into field "active" of type bool)"},
      {R"({"active":1})", {}, R"(json: cannot decode number into field "active" of type bool)"},
      {"[1]", {}, "json: cannot decode array into an object"},
      {R"("text")", {}, "json: cannot decode string into an object"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    // A fresh copy for each case, so nothing read by one case reaches the next.
    Record r = start;
    auto res = ReadRecord(*v, r);
    if (c.err.empty()) {
      ASSERT_TRUE(res.has_value()) << c.in << ": " << res.error().message();
      EXPECT_EQ(r, c.want) << c.in;
    } else {
      // On failure only the message is compared, which is why those cases leave want empty.
      ASSERT_FALSE(res.has_value()) << c.in;
      EXPECT_EQ(res.error().message(), c.err) << c.in;
    }
  }
}

TEST(JsonReadObject, ExactKeyBeatsCaseInsensitiveMatch) {
  // Two fields whose keys differ only in case: each member goes to its exact
  // twin, and only a member with no exact twin falls back to the first
  // case-insensitive match.
  std::string lower, upper;
  // Clears both results first because it runs twice. It returns a value, so it has to use
  // EXPECT_TRUE: the ASSERT macros work only in functions that return void.
  auto read = [&](std::string_view in) {
    lower.clear();
    upper.clear();
    auto v = Parse(in);
    EXPECT_TRUE(v.has_value());
    return ReadObject(*v, {
                              {"id", [&](const Value& x) { return ReadString(x, "id", lower); }},
                              {"ID", [&](const Value& x) { return ReadString(x, "ID", upper); }},
                          });
  };
  ASSERT_TRUE(read(R"({"ID":"u","id":"l"})"));
  EXPECT_EQ(lower, "l");
  EXPECT_EQ(upper, "u");
  // Id matches neither key exactly, so it goes to the entry listed first, id. Swapping the two
  // entries would change this result.
  ASSERT_TRUE(read(R"({"Id":"x"})"));
  EXPECT_EQ(lower, "x");
  EXPECT_EQ(upper, "");
}

TEST(JsonReadArray, ReadsElementsInOrder) {
  struct Case {
    std::string in;
    std::vector<std::string> want;  // after the first element "keep"
    std::string err;
  };
  // An empty list and a null both succeed without a call to the callback. In the last case the
  // message names tag, not tags, because the failure comes from the ReadString call on the
  // element.
  const Case cases[] = {
      {R"({"tags":["a","b","a"]})", {"keep", "a", "b", "a"}, ""},
      {R"({"tags":[]})", {"keep"}, ""},
      {R"({"tags":null})", {"keep"}, ""},
      {R"({"tags":"a"})", {}, R"(json: cannot decode string into field "tags" of type array)"},
      {R"({"tags":["a",1]})", {}, R"(json: cannot decode number into field "tag" of type string)"},
  };
  for (const auto& c : cases) {
    // The element already present shows that ReadArray only feeds the callback and does not empty
    // what it fills.
    std::vector<std::string> tags{"keep"};
    auto each = [&](const Value& item) -> ErrorOr<void> {
      std::string s;
      // Returning the error before push_back keeps a refused element out of the list and passes
      // the message up through ReadArray and ReadObject.
      TW_RETURN_IF_ERROR(ReadString(item, "tag", s));
      tags.push_back(s);
      return {};
    };
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value());
    auto res =
        ReadObject(*v, {{"tags", [&](const Value& x) { return ReadArray(x, "tags", each); }}});
    if (c.err.empty()) {
      ASSERT_TRUE(res.has_value()) << c.in << ": " << res.error().message();
      EXPECT_EQ(tags, c.want) << c.in;
    } else {
      ASSERT_FALSE(res.has_value()) << c.in;
      EXPECT_EQ(res.error().message(), c.err);
    }
  }
}

TEST(JsonQuoteString, EscapesExactly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x7f", "\"\\u000b\x7f\""},
      {"<tag a='1' & b>", R"("\u003ctag a='1' \u0026 b\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80x", R"("\ufffdx")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.want) << c.in;
    // A string written through an encoder must be escaped exactly as QuoteString does it.
    EXPECT_EQ(Encoder().String(c.in).str(), c.want);
  }
}

TEST(JsonEncoder, CompactAndIndentedLayouts) {
  // One chain of calls serves both styles, so the two results can differ only in layout. Each Key
  // is followed by its value, and each Begin has its End.
  auto build = [](Encoder::Style style) {
    Encoder e(style);
    e.BeginObject()
        .Key("name")
        .String("x")
        .Key("n")
        .Int(-42)
        .Key("ok")
        .Bool(true)
        .Key("none")
        .Null()
        .Key("empty_obj")
        .BeginObject()
        .EndObject()
        .Key("empty_list")
        .BeginArray()
        .EndArray()
        .Key("list")
        .BeginArray()
        .Int(1)
        .BeginObject()
        .Key("k")
        .String("v")
        .EndObject()
        .BeginArray()
        .EndArray()
        .EndArray()
        .EndObject();
    return e.Take();
  };
  EXPECT_EQ(build(Encoder::Style::kCompact),
            R"({"name":"x","n":-42,"ok":true,"none":null,"empty_obj":{},"empty_list":[],)"
            R"("list":[1,{"k":"v"},[]]})");
  // Two spaces for each level and one space after the colon, but empty objects and lists stay
  // closed on one line, even inside a list. There is no line break at the end.
  EXPECT_EQ(build(Encoder::Style::kIndented),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"n\": -42,\n"
            "  \"ok\": true,\n"
            "  \"none\": null,\n"
            "  \"empty_obj\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    },\n"
            "    []\n"
            "  ]\n"
            "}");

  struct Case {
    Encoder::Style style;
    std::string want;
  };
  for (const auto& c :
       {Case{Encoder::Style::kCompact, "{}"}, Case{Encoder::Style::kIndented, "{}"}}) {
    EXPECT_EQ(Encoder(c.style).BeginObject().EndObject().str(), c.want);
  }
  // The lowest int64 has no positive counterpart in the type, so code that negates before printing
  // digits would overflow on it.
  EXPECT_EQ(Encoder(Encoder::Style::kIndented).Int(INT64_MIN).str(), "-9223372036854775808");
  // No object is opened, so the result is a fragment and not a document; it shows that keys are
  // escaped like strings and that an empty value still gets its quotes.
  EXPECT_EQ(Encoder().Key("a<b").String("").str(), R"("a\u003cb":"")");
}

TEST(JsonEncoder, RewritesParsedValues) {
  auto v = Parse(R"( {"b":[1.50,{"x":null}],"a":{},"b":"\u2028<"} )");
  ASSERT_TRUE(v.has_value());
  // Both members named b survive, in their places, and U+2028, decoded on reading, is escaped
  // again on writing.
  EXPECT_EQ(Compact(*v), R"({"b":[1.50,{"x":null}],"a":{},"b":"\u2028\u003c"})");
  EXPECT_EQ(Encoder(Encoder::Style::kIndented).Write(*v).str(),
            "{\n"
            "  \"b\": [\n"
            "    1.50,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"b\": \"\\u2028\\u003c\"\n"
            "}");
  // What the encoder writes parses back to the same value.
  auto again = Parse(Compact(*v));
  ASSERT_TRUE(again.has_value());
  // Compares the whole tree, so a member lost or changed on the way out and back would show.
  EXPECT_EQ(*again, *v);
}

TEST(JsonKindName, NamesEveryKind) {
  // A Value built without arguments is null.
  EXPECT_EQ(KindName(Value().kind()), "null");
  EXPECT_EQ(KindName(Value::Bool(true).kind()), "bool");
  EXPECT_EQ(KindName(Value::Number("1").kind()), "number");
  EXPECT_EQ(KindName(Value::String("").kind()), "string");
  EXPECT_EQ(KindName(Value::Array({}).kind()), "array");
  EXPECT_EQ(KindName(Value::Object({}).kind()), "object");
}

}  // namespace
}  // namespace tarnwick::json
