#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "lab_env.h"
#include "platform/env.h"

namespace tarnwick::app {
namespace {

using testing::Answer;
using testing::CheckersJSON;
using testing::FailingScript;
using testing::LabMachine;
using testing::LabService;
using testing::PassingScript;
using testing::Script;
using testing::Task;
using Setup = LabMachine::Setup;

const std::string kOS(platform::kRuntimeOS);
const std::string kFetch = "GET /labs/s-1/checker?os=" + kOS;
const std::string kPostAB = R"(POST /labs/s-1/check {"results":{"A":true,"B":false}})";
const std::string kSubmit = "POST /labs/s-1/submit {}";

const Answer kCheckOK{200, R"({"lab_session_id":"s-1","progress_percent":50,"status":"active"})"};
const Answer kFinalOK{200, R"({"lab_session_id":"s-1","progress_percent":100,"status":"done"})"};
const Answer kServerError{500, R"({"error":{"code":"internal","message":"boom"}})"};

const std::vector<client::TaskChecker> kTwoTasks = {
    Task("B", Script("echo 'B is <broken>' >&2; exit 1",
                     "[Console]::Error.WriteLine('B is <broken>'); exit 1")),
    Task("A", PassingScript())};

const std::string kReportAB =
    "Check result\n"
    "Timestamp: {ts}\n"
    "Checks:\n"
    "- A: PASS\n"
    "- B: FAIL\n"
    "Summary: 1/2 passed\n"
    "Errors:\n"
    "- B: B is <broken>\n";
const std::string kSubmitReport =
    "Submit result\n"
    "Session ID: s-1\n"
    "Check: 50% (active)\n"
    "Final: 100% (done)\n";
const std::string kJSONAB =
    R"({"checks":{"A":true,"B":false},"timestamp":"{ts}","errors":["B: B is \u003cbroken\u003e"]})"
    "\n";
const std::string kPrettyAB =
    "{\n"
    "  \"checks\": {\n"
    "    \"A\": true,\n"
    "    \"B\": false\n"
    "  },\n"
    "  \"timestamp\": \"{ts}\",\n"
    "  \"errors\": [\n"
    "    \"B: B is \\u003cbroken\\u003e\"\n"
    "  ]\n"
    "}\n";

struct CheckCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::string out;    // "{ts}" stands for the run's timestamp
  std::string error;  // the returned error's text; empty for none
  std::vector<std::string> calls;
  Setup setup = Setup::kReady;
  std::vector<client::TaskChecker> tasks = kTwoTasks;
  Answer checkers = {200, ""};  // empty body: the tasks above
  Answer check = kCheckOK;
  Answer final_answer = kFinalOK;
  std::string api_url = "";  // empty: the loopback service
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class RunCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RunCheckTest, PrintsSyncsAndExits) {
  const auto& c = GetParam();
  LabMachine machine;
  machine.Prepare(c.setup);
  auto& service = LabService::Get();
  Answer checkers = c.checkers;
  if (checkers.body.empty()) {
    checkers.body = CheckersJSON("s-1", c.tasks);
  }
  service.Reset(checkers, c.check, c.final_answer);
  GlobalOptions opts{c.api_url.empty() ? service.url() : c.api_url, false};
  StringWriter out;
  StringWriter err;

  CommandResult got =
      RunCheck(Context::WithDeadlineIn(std::chrono::seconds(60)), c.args, opts, out, err);

  EXPECT_EQ(got.code, c.code);
  EXPECT_EQ(got.error ? got.error->message() : "", c.error);
  std::string printed = testing::MaskTimestamps(out.str());
  EXPECT_EQ(printed, c.out);
  EXPECT_EQ(err.str(), "");
  auto requests = service.Requests();
  EXPECT_EQ(testing::Calls(requests), c.calls);
  std::string token = c.setup == Setup::kEnvToken ? "env-tok" : "lab-tok";
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + token) << r.target;
  }
  // The run and the sync share one connection to the service.
  auto ports = service.ClientPorts();
  for (int port : ports) {
    EXPECT_EQ(port, ports.front());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, RunCheckTest,
    ::testing::Values(
        CheckCase{"ReportThenSubmitReport",
                  {},
                  0,
                  kReportAB + kSubmitReport,
                  "",
                  {kFetch, kPostAB, kSubmit}},
        CheckCase{
            "TokenFromEnvironment", {"--sync=false"}, 0, kReportAB, "", {kFetch}, Setup::kEnvToken},
        CheckCase{"NoSyncMakesNoMoreCalls", {"-sync=false"}, 0, kReportAB, "", {kFetch}},
        CheckCase{"SubmitOverridesNoSync",
                  {"--sync=false", "--submit"},
                  0,
                  kReportAB + kSubmitReport,
                  "",
                  {kFetch, kPostAB, kSubmit}},
        CheckCase{"JSONSyncsSilently", {"--json"}, 0, kJSONAB, "", {kFetch, kPostAB, kSubmit}},
        CheckCase{"PrettyAloneIsJSON", {"--pretty", "--sync=0"}, 0, kPrettyAB, "", {kFetch}},
        CheckCase{"JSONAndPretty", {"--json", "--pretty", "--sync=F"}, 0, kPrettyAB, "", {kFetch}},
        CheckCase{"WordsAfterOptionsIgnored",
                  {"--sync=false", "extra", "--json"},
                  0,
                  kReportAB,
                  "",
                  {kFetch}},
        CheckCase{
            "TasksRepeatedAndCommaSeparated",
            {"--json", "--task", "C , A", "--task=B", "--task", ", ,"},
            0,
            R"({"checks":{"A":true,"B":true,"C":false},"timestamp":"{ts}",)"
            R"("errors":["C: script failed"]})"
            "\n",
            "",
            {kFetch, R"(POST /labs/s-1/check {"results":{"A":true,"B":true,"C":false}})", kSubmit},
            Setup::kReady,
            {Task("A", PassingScript()), Task("B", PassingScript()), Task("C", FailingScript()),
             Task("D",
                  Script("echo should not run; exit 1", "Write-Output 'should not run'; exit 1"))}},
        CheckCase{"OnlyCommasRunsEveryTask",
                  {"--task", " , ,", "--sync=false"},
                  0,
                  kReportAB,
                  "",
                  {kFetch}},
        CheckCase{"MissingTaskStopsBeforeOutput",
                  {"--task", "Z,A", "--task", "Y"},
                  3,
                  "",
                  "requested task code(s) not found: Y, Z",
                  {kFetch}},
        CheckCase{"FetchFailure",
                  {},
                  3,
                  "",
                  "api error (500): internal",
                  {kFetch},
                  Setup::kReady,
                  kTwoTasks,
                  kServerError},
        CheckCase{"SyncFailsAfterTheReport",
                  {},
                  1,
                  kReportAB,
                  "api error (500): internal",
                  {kFetch, kPostAB},
                  Setup::kReady,
                  kTwoTasks,
                  {200, ""},
                  kServerError},
        CheckCase{"JSONSyncFailureAddsNoOutput",
                  {"--json"},
                  1,
                  kJSONAB,
                  "api error (500): internal",
                  {kFetch, kPostAB, kSubmit},
                  Setup::kReady,
                  kTwoTasks,
                  {200, ""},
                  kCheckOK,
                  kServerError},
        CheckCase{"NoLabToken",
                  {},
                  2,
                  "",
                  "auth required: LAB_SESSION_TOKEN not found",
                  {},
                  Setup::kNoToken},
        CheckCase{
            "NoMetaFile", {}, 1, "", "lab_session_id is required (meta.json)", {}, Setup::kNoMeta},
        CheckCase{"BrokenMetaFile",
                  {},
                  1,
                  "",
                  "lab_session_id is required (meta.json)",
                  {},
                  Setup::kBrokenMeta},
        CheckCase{"MetaWithoutID",
                  {},
                  1,
                  "",
                  "lab_session_id is required (meta.json)",
                  {},
                  Setup::kMetaWithoutID},
        CheckCase{"UnusableServiceURL",
                  {},
                  1,
                  "",
                  "api url is required",
                  {},
                  Setup::kReady,
                  kTwoTasks,
                  {200, ""},
                  kCheckOK,
                  kFinalOK,
                  "  "}),
    [](const auto& p) { return p.param.name; });

TEST(RunCheck, NeitherTokenNorMetaIsAnAuthError) {
  LabMachine machine;
  StringWriter out;
  StringWriter err;
  CommandResult got = RunCheck(Context::WithDeadlineIn(std::chrono::seconds(10)), {},
                               {"http://127.0.0.1:9", false}, out, err);
  EXPECT_EQ(got.code, 2);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "auth required: LAB_SESSION_TOKEN not found");
}

const std::string kCheckUsage =
    "Usage of check:\n"
    "  -json\n"
    "    \toutput as JSON\n"
    "  -pretty\n"
    "    \tpretty JSON output\n"
    "  -submit\n"
    "    \tdeprecated alias for --sync=true\n"
    "  -sync\n"
    "    \tsync check result to backend and update progress (default true)\n"
    "  -task value\n"
    "    \ttask code to check (repeatable, supports comma-separated values)\n";

TEST(RunCheck, OptionErrorsShowTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string err_out;
  };
  for (const auto& c : std::vector<Case>{
           {{"--help"}, "flag: help requested", kCheckUsage},
           {{"--insecure"},
            "flag provided but not defined: -insecure",
            "flag provided but not defined: -insecure\n" + kCheckUsage},
           {{"--sync=maybe"},
            "invalid boolean value \"maybe\" for -sync: parse error",
            "invalid boolean value \"maybe\" for -sync: parse error\n" + kCheckUsage},
           {{"--task"},
            "flag needs an argument: -task",
            "flag needs an argument: -task\n" + kCheckUsage},
       }) {
    LabMachine machine;
    machine.Prepare(Setup::kReady);
    StringWriter out;
    StringWriter err;
    CommandResult got = RunCheck(Context::WithDeadlineIn(std::chrono::seconds(10)), c.args,
                                 {"http://127.0.0.1:9", false}, out, err);
    EXPECT_EQ(got.code, 1) << c.args[0];
    ASSERT_TRUE(got.error.has_value()) << c.args[0];
    EXPECT_EQ(got.error->message(), c.error);
    EXPECT_EQ(err.str(), c.err_out);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tarnwick::app
