/*
 * Checks that Format fills printf-like verbs from a list of typed arguments, and that Errorf also
 * keeps an error given to %w as the cause. Each test builds a table of results and then compares
 * it in a loop. The second test follows the chain of causes through IsNotExist and Find.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace tarnwick {
namespace {

// A detail type local to the test, used to look up an attached detail by its type.
struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int s) : status(s) {}
  int status;
};

TEST(Format, FillsEveryVerb) {
  const Error inner("boom");
  struct Case {
    std::string got;
    std::string want;
  };
  // The last rows cover bad input: a lone % stays as it is, and a missing or mistyped argument
  // leaves a marker in the text.
  const Case cases[] = {
      {Format("plain", {}), "plain"},
      {Format("%s|%v|%q", {"a b", std::string("c"), "d\"e"}), "a b|c|\"d\\\"e\""},
      {Format("%d %d %v", {-42, std::int64_t{9223372036854775807}, 7u}),
       "-42 9223372036854775807 7"},
      {Format("%t/%t/%v", {true, false, true}), "true/false/true"},
      {Format("100%% of %s", {"it"}), "100% of it"},
      {Format("%v and %w and %s", {inner, inner, inner}), "boom and boom and boom"},
      {Format("trailing %", {}), "trailing %"},
      {Format("%s %s", {"one"}), "one %!s(MISSING)"},
      {Format("%d", {"text"}), "%!d(string=text)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Errorf, WrapKeepsTheCauseReachable) {
  const Error missing = Error::NotExist("open /x/meta.json: no such file or directory");
  const Error api = Error::WithDetail("api error (401): unauthorized", StatusDetail(401));

  struct Case {
    Error err;
    std::string text;
    bool not_exist;
    const StatusDetail* detail;
  };
  // Two levels deep, so Find has to pass through both wrappers to reach the detail of `api`.
  const Error wrapped_twice = Errorf("outer: %w", {Errorf("middle: %w", {api})});
  const Case cases[] = {
      {Errorf("load meta: %w", {missing}),
       "load meta: open /x/meta.json: no such file or directory", true, nullptr},
      {Errorf("load meta: %v", {missing}),
       "load meta: open /x/meta.json: no such file or directory", false, nullptr},
      {Errorf("load meta: %s", {missing}),
       "load meta: open /x/meta.json: no such file or directory", false, nullptr},
      {wrapped_twice, "outer: middle: api error (401): unauthorized", false,
       api.Find<StatusDetail>()},
      // Only the first %w is kept as the cause.
      {Errorf("%w; %w", {api, missing}),
       "api error (401): unauthorized; open /x/meta.json: no such file or directory", false,
       api.Find<StatusDetail>()},
      {Error::Wrap("decode response: ", api), "decode response: api error (401): unauthorized",
       false, api.Find<StatusDetail>()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.text);
    EXPECT_EQ(c.err.IsNotExist(), c.not_exist) << c.text;
    // Compares addresses, not status values: the wrapped error must lead to the very detail object
    // that `api` holds, not to a copy.
    EXPECT_EQ(c.err.Find<StatusDetail>(), c.detail) << c.text;
  }
  ASSERT_NE(wrapped_twice.cause(), nullptr);
  EXPECT_EQ(wrapped_twice.cause()->message(), "middle: api error (401): unauthorized");
  EXPECT_EQ(Errorf("no cause %s", {"here"}).cause(), nullptr);
}

}  // namespace
}  // namespace tarnwick
