#include "app/common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/reports.h"

namespace tarnwick::app {
namespace {

using json::Value;

struct FormatCase {
  std::string name;
  std::vector<std::string> args;
  OutputFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputFlagsTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OutputFlagsTest, SelectsTheFormat) {
  StringWriter err;
  OptionSet set("cmd", err);
  OutputFlags output(set);
  ASSERT_TRUE(set.Parse(GetParam().args));
  EXPECT_EQ(output.Format(), GetParam().format);
  EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, OutputFlagsTest,
    ::testing::Values(FormatCase{"Neither", {}, OutputFormat::kReport},
                      FormatCase{"Json", {"--json"}, OutputFormat::kJSON},
                      FormatCase{"PrettyAloneIsJson", {"-pretty"}, OutputFormat::kPrettyJSON},
                      FormatCase{"Both", {"--json", "--pretty"}, OutputFormat::kPrettyJSON},
                      FormatCase{
                          "PrettyTurnedOff", {"--json", "--pretty=false"}, OutputFormat::kJSON},
                      FormatCase{"JsonTurnedOff", {"--json=0"}, OutputFormat::kReport},
                      FormatCase{"StopsAtTheFirstWord", {"word", "--json"}, OutputFormat::kReport}),
    [](const auto& p) { return p.param.name; });

TEST(OutputFlags, ListsBothOptionsWithTheirHelpTexts) {
  StringWriter err;
  OptionSet set("whoami", err);
  OutputFlags output(set);
  auto parsed = set.Parse({"--help"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "flag: help requested");
  EXPECT_EQ(err.str(),
            "Usage of whoami:\n"
            "  -json\n"
            "    \toutput as JSON\n"
            "  -pretty\n"
            "    \tpretty JSON output\n");
}

void ReportMarker(Writer& out, const client::MeResponse& me) {
  out.Write("report of " + me.ID + "\n");
}

TEST(PrintRecord, WritesTheReportOrTheJsonWithOneLineFeed) {
  client::MeResponse me{"u<1>", "ann & bob", "a@example.com"};
  struct Case {
    OutputFormat format;
    std::string want;
  };
  for (const Case& c : {
           Case{OutputFormat::kReport, "report of u<1>\n"},
           Case{OutputFormat::kJSON,
                "{\"id\":\"u\\u003c1\\u003e\",\"username\":\"ann \\u0026 bob\","
                "\"email\":\"a@example.com\"}\n"},
           Case{OutputFormat::kPrettyJSON,
                "{\n  \"id\": \"u\\u003c1\\u003e\",\n  \"username\": \"ann \\u0026 bob\",\n"
                "  \"email\": \"a@example.com\"\n}\n"},
       }) {
    StringWriter out;
    ASSERT_TRUE(PrintRecord(out, c.format, me, ReportMarker));
    EXPECT_EQ(out.str(), c.want) << static_cast<int>(c.format);
  }
}

TEST(PrintRecord, CheckResultAsTheCheckCommandWritesIt) {
  checker::Result result{{{"T2", Value::Bool(false)}, {"T1", Value::Bool(true)}}, "ts", {}};
  StringWriter report;
  ASSERT_TRUE(PrintRecord(report, OutputFormat::kReport, result, printCheckResult));
  StringWriter expected;
  printCheckResult(expected, result);
  EXPECT_EQ(report.str(), expected.str());

  StringWriter pretty;
  ASSERT_TRUE(PrintRecord(pretty, OutputFormat::kPrettyJSON, result, printCheckResult));
  EXPECT_EQ(pretty.str(),
            "{\n  \"checks\": {\n    \"T1\": true,\n    \"T2\": false\n  },\n"
            "  \"timestamp\": \"ts\"\n}\n");
}

TEST(OrExit, KeepsTheValueOrEndsWithTheCodeAndTheErrorUnchanged) {
  Step<int> ok = OrExit(kExitCheckIncomplete, ErrorOr<int>(7));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);

  Error inner = Error::NotExist("open x: no such file");
  Step<void> ended =
      OrExit(kExitCheckIncomplete, ErrorOr<void>(Fail(Error::Wrap("read: ", inner))));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, kExitCheckIncomplete);
  ASSERT_TRUE(ended.error().error);
  EXPECT_EQ(ended.error().error->message(), "read: open x: no such file");
  EXPECT_TRUE(ended.error().error->IsNotExist());
}

CommandResult EndsEarly(bool fail, int& reached) {
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, fail ? ErrorOr<void>(Fail("first")) : ErrorOr<void>()));
  TW_ASSIGN_OR_EXIT(int value, OrExit(kExitAuthRequired, ErrorOr<int>(Fail("second"))));
  reached = value;
  return {};
}

TEST(ExitMacros, ReturnTheFirstStepThatEndsTheCommand) {
  int reached = 0;
  CommandResult first = EndsEarly(true, reached);
  EXPECT_EQ(first.code, kExitFailure);
  EXPECT_EQ(first.error->message(), "first");
  CommandResult second = EndsEarly(false, reached);
  EXPECT_EQ(second.code, kExitAuthRequired);
  EXPECT_EQ(second.error->message(), "second");
  EXPECT_EQ(reached, 0);
}

// Each row's handler is the one of its word: asked for help, it shows the
// option set named after that word and touches nothing else.
TEST(CommandTable, EachWordReachesItsOwnHandler) {
  const GlobalOptions opts{"http://127.0.0.1:1", false};
  for (const Command& c : kCommands) {
    if (!c.subcommand.empty()) {
      continue;
    }
    StringWriter out;
    StringWriter err;
    CommandResult got =
        c.run(Context::WithDeadlineIn(std::chrono::seconds(10)), {"--help"}, opts, out, err);
    EXPECT_EQ(got.code, kExitFailure) << c.word;
    ASSERT_TRUE(got.error) << c.word;
    EXPECT_EQ(got.error->message(), "flag: help requested");
    EXPECT_EQ(err.str().rfind("Usage of " + std::string(c.word) + ":\n", 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tarnwick::app
