// Reading answers straight from their text (DecodeJSON) must give what
// parsing the text and decoding the tree gives: the same record, or the same
// error, byte for byte.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "client/client.h"
#include "client/records.h"
#include "client_test_util.h"

namespace tarnwick::client::testing {
namespace {

// The outcome of one way of decoding: the error text, or the record written
// again as JSON.
template <class Record>
std::string Written(const Record& r) {
  json::Encoder enc;
  if constexpr (std::is_same_v<Record, RefreshResponse>) {
    // The one record without an encoder: written as its twin.
    Encode(enc, DeviceTokenResponse{r.AccessToken, r.RefreshToken, r.TokenType, r.ExpiresIn});
  } else {
    Encode(enc, r);
  }
  return enc.Take();
}

template <class Record>
std::string ThroughTree(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) {
    return "error: " + v.error().message();
  }
  Record r;
  if (auto d = Decode(*v, r); !d) {
    return "error: " + d.error().message();
  }
  return Written(r);
}

template <class Record>
std::string Straight(std::string_view text) {
  Record r;
  if (auto d = DecodeJSON(text, r); !d) {
    return "error: " + d.error().message();
  }
  return Written(r);
}

template <class Record>
void ExpectSame(std::string_view text) {
  EXPECT_EQ(Straight<Record>(text), ThroughTree<Record>(text))
      << typeid(Record).name() << " from " << text;
}

// Members of every record, in every kind, so that each document exercises
// many fields of each record: matches, misses, nulls and wrong kinds.
const std::vector<std::string> kDocuments = {
    "",
    " \n ",
    "null",
    "{}",
    "[]",
    "5",
    R"("text")",
    "true",
    "\xEF\xBB\xBF{}",
    R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":"c",)"
    R"("expires_in":600,"interval":5})",
    R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":3600})",
    R"({"ACCESS_TOKEN":"a","Access_Token":"b","access_token":"c","ACCESS_token":"d"})",
    R"({"access_token":"a","access_token":null,"expires_in":null})",
    R"({"lab_id":"i","lab_slug":"s","mode":"local","resume_if_active":true})",
    R"({"resume_if_active":"yes"})",
    R"({"resume_if_active":1})",
    R"({"lab_session_id":"s","lab_token":"t","expires_at":"2024-05-01T10:00:00+02:00",)"
    R"("lab":{"id":"i","slug":"s","title":"T","extra":[{"id":"no"}]}})",
    R"({"lab":{"Slug":"a"},"LAB":{"title":"b"},"lab":null})",
    R"({"lab":"intro"})",
    R"({"lab":[{"id":"x"}]})",
    R"({"expires_at":""})",
    R"({"expires_at":"2024-05-01"})",
    R"({"expires_at":5})",
    R"({"expires_at":null,"lab":null,"lab_token":null})",
    R"({"id":"u","username":"n","email":"e","unknown":{"id":"deep","list":[1,{"id":2}]}})",
    R"({"id":5})",
    R"({"ID":"upper","Id":"mixed"})",
    R"({"task_id":"t","code":"c","script":"exit 0","timeout_seconds":30})",
    R"({"timeout_seconds":-9223372036854775808})",
    R"({"timeout_seconds":9223372036854775808})",
    R"({"timeout_seconds":18446744073709551615})",
    R"({"timeout_seconds":-9223372036854775809})",
    R"({"timeout_seconds":1.0})",
    R"({"timeout_seconds":5e1})",
    R"({"timeout_seconds":-0})",
    R"({"timeout_seconds":"5"})",
    R"({"lab_session_id":"s","tasks":[{"code":"A","timeout_seconds":1},null,{"CODE":"C"}]})",
    R"({"tasks":[{"code":"A"},{"code":"B"}],"TASKS":[{"code":"C"}]})",
    R"({"tasks":[{"code":"A"}],"tasks":null})",
    R"({"tasks":[{"code":"A"}],"tasks":[]})",
    R"({"tasks":[{"code":"A"},5]})",
    R"({"tasks":[{"code":"A"},[]]})",
    R"({"tasks":[{"code":7}]})",
    R"({"tasks":"A"})",
    R"({"tasks":{"code":"A"}})",
    R"({"lab_session_id":"s","progress_percent":50,"status":"active"})",
    R"({"progress_percent":50.0})",
    R"({"progress_percent":true,"status":5})",
    // The first wrong value in document order is the one reported.
    R"({"status":5,"progress_percent":"x","code":1,"id":2,"lab_token":3,"tasks":4})",
    R"({"lab":{"slug":1},"lab_token":2})",
    // A syntax error anywhere wins over a wrong value before it.
    R"({"id":5,"status":5,"code":5,"lab_token":5} x)",
    R"({"id":5,"status":5,"code":5,"lab_token":5,)",
    R"({"id":5,"status":5,"code":5,"lab_token":5,"tasks":[1,2,)",
    R"({"id":5,"status":5,"code":5,"lab_token":5,"x":tru})",
    R"({"tasks":[{"code":1}],"deep":)" + std::string(600, '[') + std::string(600, ']') + "}",
    R"({"tasks":[{"code":"A"}],"deep":)" + std::string(511, '[') + std::string(511, ']') + "}",
    // Text that is not UTF-8, and lone surrogates, become U+FFFD in keys and
    // values alike.
    "{\"code\":\"a\xff\",\"id\":\"\\ud800\",\"co\xc3\"}",
    "{\"status\":\"\\udc00x\",\"username\":\"\xe2\x82\"}",
    R"({"code":"\u00e9\n\"","script":"line1\nline2\t<&>"})",
};

TEST(RecordsDecodeTest, StraightFromTextAgreesWithTheTree) {
  for (const std::string& doc : kDocuments) {
    ExpectSame<DeviceStartResponse>(doc);
    ExpectSame<DeviceTokenResponse>(doc);
    ExpectSame<RefreshResponse>(doc);
    ExpectSame<StartLabRequest>(doc);
    ExpectSame<StartLabResponse>(doc);
    ExpectSame<MeResponse>(doc);
    ExpectSame<TaskChecker>(doc);
    ExpectSame<TaskCheckerResponse>(doc);
    ExpectSame<ProgressResponse>(doc);
  }
}

// The texts themselves, where reading in one pass could plausibly pick
// another error than reading the tree.
TEST(RecordsDecodeTest, ReportsTheErrorsOfTheTreeReaders) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the first wrong value", R"({"status":"s","progress_percent":1.5,"status":5})",
       R"(json: cannot decode number 1.5 into field "progress_percent" of type integer)"},
      {"a syntax error after a wrong value", R"({"progress_percent":"x",})",
       "parse error at line 1, column 25: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"nesting after a wrong value", R"({"progress_percent":"x","a":)" + std::string(600, '['),
       "nesting deeper than 512 levels"},
      {"a second value", R"({"status":5} {})",
       "parse error at line 1, column 14: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {"a list for a record", "[]", "json: cannot decode array into an object"},
  };
  for (const auto& c : cases) {
    ProgressResponse r;
    auto d = DecodeJSON(c.text, r);
    ASSERT_FALSE(d.has_value()) << c.name;
    EXPECT_EQ(d.error().message(), c.error) << c.name;
  }
}

std::string CheckerList(int tasks) {
  std::string text = R"({"lab_session_id":"s","tasks":[)";
  for (int i = 0; i < tasks; ++i) {
    text += (i > 0 ? "," : "");
    text += R"({"task_id":"t-)" + std::to_string(i) + R"(","code":"T)" + std::to_string(i) +
            R"(","script":"echo \"a,]b\"","timeout_seconds":)" + std::to_string(i) + "}";
  }
  return text + "]}";
}

// Reading a checker list with a filter gives what reading it whole and then
// dropping the tasks that the filter refuses gives: the same tasks in the
// same order, or the same error, a wrong value in a dropped task included.
TEST(RecordsDecodeTest, AFilteredListIsTheWholeListFiltered) {
  std::vector<std::string> docs = kDocuments;
  docs.push_back(CheckerList(50));
  docs.push_back(R"({"tasks":[{"code":"A","script":"a"},{"script":"b","code":"B",)"
                 R"("timeout_seconds":"x"},{"code":"C"}]})");
  docs.push_back(R"({"tasks":[{"code":"B","script":"b","code":"A"},{"code":"A","code":"B"}]})");
  const std::vector<std::set<std::string>> choices = {
      {"A"}, {"C", "A"}, {"T7", "T49", "A"}, {""}, {"none of them"}};
  for (const std::string& doc : docs) {
    for (const auto& codes : choices) {
      std::string want;
      TaskCheckerResponse whole;
      if (auto d = DecodeJSON(doc, whole); !d) {
        want = "error: " + d.error().message();
      } else {
        std::erase_if(whole.Tasks, [&](const TaskChecker& t) { return !codes.contains(t.Code); });
        want = Written(whole);
      }
      std::string got;
      TaskCheckerResponse part;
      auto keep = [&codes](std::string_view code) { return codes.contains(std::string(code)); };
      if (auto d = DecodeJSON(doc, part, keep); !d) {
        got = "error: " + d.error().message();
      } else {
        got = Written(part);
      }
      EXPECT_EQ(got, want) << doc << " keeping " << codes.size() << " codes";
    }
  }
}

TEST(RecordsDecodeTest, ALongListKeepsOnlyTheChosenTasks) {
  // The others are not kept, not even for a while: the list never has room
  // for more than the chosen ones.
  TaskCheckerResponse r;
  auto keep = [](std::string_view code) { return code == "T17" || code == "T4999"; };
  ASSERT_TRUE(DecodeJSON(CheckerList(5000), r, keep).has_value());
  ASSERT_EQ(r.Tasks.size(), 2u);
  EXPECT_LE(r.Tasks.capacity(), 2u);
  EXPECT_EQ(r.Tasks[0].Code, "T17");
  EXPECT_EQ(r.Tasks[1].Code, "T4999");
  EXPECT_EQ(r.Tasks[1].TaskID, "t-4999");
  EXPECT_EQ(r.Tasks[1].Script, R"(echo "a,]b")");
  EXPECT_EQ(r.Tasks[1].TimeoutSeconds, 4999);
}

TEST(RecordsDecodeTest, OperationsReadTheirAnswersStraightFromTheBody) {
  Capture capture;
  TestServer server;
  std::string list = CheckerList(3000);
  server.server().Get(R"(/labs/s/checker)", capture.Reply(200, list));
  server.server().Get("/me", capture.Reply(200, R"({"id":5})"));
  StartQuick(server);
  Client client = MustNew(server.url());

  auto checkers = client.GetSessionCheckers(TestContext(), "s", "linux", "tok");
  ASSERT_TRUE(checkers.has_value()) << checkers.error().message();
  TaskCheckerResponse want;
  ASSERT_TRUE(Decode(*json::Parse(list), want).has_value());
  EXPECT_EQ(Written(*checkers), Written(want));

  auto me = client.GetMe(TestContext(), "tok");
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error().message(),
            R"(decode response: json: cannot decode number into field "id" of type string)");
}

}  // namespace
}  // namespace tarnwick::client::testing
