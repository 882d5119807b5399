// A record's table of keys, read and written: every kind of member it takes.

#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::json {
namespace {

struct Inner {
  std::string Name;
};

// The pointer argument is unnamed and never read: its type alone picks the overload, so each
// record brings its own table of keys and member pointers.
constexpr auto FieldsOf(const Inner*) {
  return std::tuple{Key("name", &Inner::Name)};
}

struct Sample {
  std::string Text;
  std::string Note;
  std::int64_t Count = 0;
  bool Flag = false;
  Time When;
  std::vector<std::string> Lines;
  std::map<std::string, Value> Values;
  Inner One;
  std::vector<Inner> Many;
};

// The order here is the order of the written keys. Text and Note are both strings, but only Note
// has kUnlessEmpty, so an empty record still writes "text":"" and leaves "note" out.
constexpr auto FieldsOf(const Sample*) {
  return std::tuple{
      Key("text", &Sample::Text),     Key("note", &Sample::Note, Written::kUnlessEmpty),
      Key("count", &Sample::Count),   Key("flag", &Sample::Flag),
      Key("when", &Sample::When),     Key("lines", &Sample::Lines, Written::kUnlessEmpty),
      Key("values", &Sample::Values), Key("one", &Sample::One),
      Key("many", &Sample::Many)};
}

std::string Written(const Sample& s) {
  Encoder enc;
  EncodeValue(enc, s);
  return enc.Take();
}

// What an untouched Sample gives: note and lines are absent because they are kUnlessEmpty, while
// values and many, also empty, are written as {} and [].
constexpr std::string_view kZero =
    R"({"text":"","count":0,"flag":false,"when":"0001-01-01T00:00:00Z","values":{},)"
    R"("one":{"name":""},"many":[]})";

TEST(JsonFields, ReadsAndWritesByTheTable) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the record written again, or the error
  };
  // In "every field" the key b comes twice in values: the map keeps the later {"x":true} and
  // writes a before b. A null in lines becomes an empty string, and a null in many becomes an
  // Inner with an empty name, so neither list gets shorter.
  const Case cases[] = {
      {"zero", "{}", std::string(kZero)},
      {"null", "null", std::string(kZero)},
      {"every field",
       R"({"text":"t<","note":"n","count":-3,"flag":true,"when":"2024-05-01T10:00:00.5+02:00",)"
       R"("lines":["a",null],"values":{"b":[1.50],"a":null,"b":{"x":true}},)"
       R"("one":{"name":"o"},"many":[{"name":"m"},null]})",
       R"({"text":"t\u003c","note":"n","count":-3,"flag":true,)"
       R"("when":"2024-05-01T10:00:00.5+02:00","lines":["a",""],)"
       R"("values":{"a":null,"b":{"x":true}},"one":{"name":"o"},"many":[{"name":"m"},{"name":""}]})"},
      {"keys in another case, unknown keys and nulls",
       R"({"TEXT":"t","Count":null,"other":[1],"ONE":{"NAME":"x"},"lines":null})",
       R"({"text":"t","count":0,"flag":false,"when":"0001-01-01T00:00:00Z","values":{},)"
       R"("one":{"name":"x"},"many":[]})"},
      {"a list that is not one", R"({"lines":"a"})",
       R"(json: cannot decode string into field "lines" of type list of strings)"},
      {"an element of a list of strings", R"({"lines":[1]})",
       R"(json: cannot decode number into field "lines" of type string)"},
      {"a map that is not an object", R"({"values":[]})",
       R"(json: cannot decode array into field "values" of type object)"},
      {"a nested record that is not an object", R"({"one":"x"})",
       "json: cannot decode string into an object"},
      {"a list of records that is not a list", R"({"many":{}})",
       R"(json: cannot decode object into field "many" of type array)"},
      {"not an object", "[]", "json: cannot decode array into an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample straight;
    // The same text is read twice, straight from the string and by way of a parsed Value. Both
    // ways must agree on success, on the record and on the error text.
    auto read = DecodeRecord(std::string_view(c.text), straight);
    Sample tree;
    auto parsed = Parse(c.text);
    // All the texts are valid JSON, so the wanted errors come from reading the record and not from
    // Parse.
    ASSERT_TRUE(parsed.has_value());
    auto read_tree = DecodeRecord(*parsed, tree);
    ASSERT_EQ(read.has_value(), read_tree.has_value());
    // After a failure only the messages count; what the record holds by then is not checked.
    if (!read) {
      EXPECT_EQ(read.error().message(), c.want);
      EXPECT_EQ(read_tree.error().message(), c.want);
      continue;
    }
    EXPECT_EQ(Written(straight), c.want);
    EXPECT_EQ(Written(tree), c.want);
  }
}

}  // namespace
}  // namespace tarnwick::json
