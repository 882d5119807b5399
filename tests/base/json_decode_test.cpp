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

}  // namespace
}  // namespace tarnwick::json
