/*
 * Compares the complete text of the check and submit reports with literal strings, so a change in
 * wording, order or line breaks fails here. Check reports are table-driven: each case's result is
 * printed into a StringWriter, whose contents must equal the case's report. The submit report has
 * a test of its own.
 */
#include "app/reports.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tarnwick::app {
namespace {

using json::Value;

struct ReportCase {
  std::string name;
  checker::Result result;
  std::string report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReportCase; failures then name the case instead of dumping its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CheckReportTest, WritesTheReport) {
  StringWriter out;
  printCheckResult(out, GetParam().result);
  EXPECT_EQ(out.str(), GetParam().report);
}

// In the five-check case the two Bool(true) values count as passed, giving 2/5; the string "PASS"
// and the default Value print UNKNOWN yet still add to the total. Byte order puts T10 before T2,
// as '1' is less than '2', and uppercase before lowercase. Without errors the "Errors:" heading is
// left out. Case names become part of the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Results, CheckReportTest,
    ::testing::Values(ReportCase{"Empty",
                                 {{}, "2024-05-01T10:00:00Z", {}},
                                 "Check result\n"
                                 "Timestamp: 2024-05-01T10:00:00Z\n"
                                 "Checks:\n"
                                 "Summary: 0/0 passed\n"},
                      ReportCase{"SortedByBytesWithUnknownCountedOnlyInTotal",
                                 {{{"a", Value::Bool(true)},
                                   {"T2", Value::Bool(false)},
                                   {"T10", Value::Bool(true)},
                                   {"B", Value::String("PASS")},
                                   {"n", Value()}},
                                  "ts",
                                  {"T2: script failed"}},
                                 "Check result\n"
                                 "Timestamp: ts\n"
                                 "Checks:\n"
                                 "- B: UNKNOWN\n"
                                 "- T10: PASS\n"
                                 "- T2: FAIL\n"
                                 "- a: PASS\n"
                                 "- n: UNKNOWN\n"
                                 "Summary: 2/5 passed\n"
                                 "Errors:\n"
                                 "- T2: script failed\n"},
                      ReportCase{"ErrorTextAsItIs",
                                 {{{"T1", Value::Bool(false)}, {"T2", Value::Bool(false)}},
                                  "",
                                  {"T1: first <line> & more\nsecond line", "T2: timeout"}},
                                 "Check result\n"
                                 "Timestamp: \n"
                                 "Checks:\n"
                                 "- T1: FAIL\n"
                                 "- T2: FAIL\n"
                                 "Summary: 0/2 passed\n"
                                 "Errors:\n"
                                 "- T1: first <line> & more\nsecond line\n"
                                 "- T2: timeout\n"}),
    [](const auto& p) { return p.param.name; });

// The two responses carry different session IDs to show which one is printed: from-final appears,
// from-check must not.
TEST(SubmitReport, ShowsTheFinalSessionAndBothProgresses) {
  StringWriter out;
  printSubmitResult(out, client::ProgressResponse{"from-check", 40, "in_progress"},
                    client::ProgressResponse{"from-final", 100, "completed"});
  EXPECT_EQ(out.str(),
            "Submit result\n"
            "Session ID: from-final\n"
            "Check: 40% (in_progress)\n"
            "Final: 100% (completed)\n");
}

}  // namespace
}  // namespace tarnwick::app
