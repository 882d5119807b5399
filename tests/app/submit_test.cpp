/*
 * Tests the submit command, which posts check results for a lab session and then makes the final
 * submit call. Most of it is one table: each SubmitCase describes a machine, a result file, the
 * service's answers and the outcome, and a single test body plays it through RunSubmit. The body
 * compares exit code, error, output and the exact list of calls, so a case also proves which
 * requests were not made. LabService is shared between the cases and has to be reset with a case's
 * answers before the command runs. A separate test covers option errors, which also print the
 * usage.
 */
#include <gtest/gtest.h>

#include <optional>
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
using testing::ReplaceAll;
using testing::Task;
using Setup = LabMachine::Setup;

// Part of the expected checker request, which names the system the tests run on in its os
// parameter.
const std::string kOS(platform::kRuntimeOS);
const std::string kSubmit = "POST /labs/s-1/submit {}";

// Builds the text of one expected check call: method, target and body. The session goes into the
// path as given, so a caller passes it already escaped, as "s%209" for the session "s 9".
std::string Post(const std::string& results, const std::string& session = "s-1") {
  return "POST /labs/" + session + "/check {\"results\":" + results + "}";
}

// Differs from the final answer in both percentage and status, so a report that mixed up the two
// calls would not match kReport.
const Answer kCheckOK{200, R"({"lab_session_id":"s-1","progress_percent":50,"status":"active"})"};
const Answer kFinalOK{200, R"({"lab_session_id":"s-1","progress_percent":100,"status":"done"})"};
const Answer kServerError{500, R"({"error":{"code":"internal","message":"boom"}})"};

const std::string kReport =
    "Submit result\n"
    "Session ID: s-1\n"
    "Check: 50% (active)\n"
    "Final: 100% (done)\n";

// Why a file cannot be opened when it is not there. Windows takes the text
// from the system's message table, which differs between Windows versions,
// languages and Wine: there any reason will do ("*" below).
#ifdef _WIN32
const std::string kNotThere = "*";
#else
const std::string kNotThere = "No such file or directory";
#endif

// Only the true and false values may be sent on: this file must give {"A":true,"B":false}, with
// the text, the number and the null dropped and the other two keys ignored.
const std::string kMixedFile = R"({"checks":{"A":true,"B":false,"C":"PASS","D":1,"E":null},)"
                               R"("timestamp":"2024-05-01T10:00:00Z","errors":["B: failed"]})";

// Cases fill this by position, so the order of the fields matters and a new one belongs at the end
// with a default. A case that changes a late field has to spell out each one before it: to set
// api_url it repeats the six defaults from setup to checkers.
struct SubmitCase {
  std::string name;
  std::vector<std::string> args;  // "{dir}" stands for the temporary directory
  // In this table 2 stands for a missing lab token, 3 for a fresh run whose checkers cannot be
  // fetched, and 1 for the other failures, including a 500 from the check or submit call.
  int code;
  std::string out;
  std::string error;  // "{dir}" as in args; "*" for any non-empty text, at the end for any rest
  // Compared in full and in order; an empty list means that the command must fail before it
  // contacts the service.
  std::vector<std::string> calls;
  Setup setup = Setup::kReady;
  std::optional<std::string> file = kMixedFile;  // written to "{dir}/result.json"
  // Changed only to "result.json " with its trailing space, to show that the --from path is used
  // untrimmed although a session id is trimmed.
  std::string file_name = "result.json";
  Answer check = kCheckOK;
  Answer final_answer = kFinalOK;
  // Served with T2 ahead of T1, while the expected body is {"T1":true,"T2":false}, so results must
  // go out in order of task code. Used only when --from is absent or blank.
  Answer checkers = {
      200, CheckersJSON("s-1", {Task("T2", FailingScript()), Task("T1", PassingScript())})};
  // Empty means the address of the test service. A single blank is passed on as it is and must
  // give "api url is required".
  std::string api_url = "";
};

// GoogleTest finds this by its name and prints the case name in failure messages; without it the
// struct would appear as a dump of its bytes.
void PrintTo(const SubmitCase& c, std::ostream* os) {
  *os << c.name;
}

class RunSubmitTest : public ::testing::TestWithParam<SubmitCase> {};

// The machine, the result file and the service's answers must all be in place before RunSubmit,
// which reads them during the call.
TEST_P(RunSubmitTest, SendsResultsAndExits) {
  const auto& c = GetParam();
  LabMachine machine;
  machine.Prepare(c.setup);
  const std::string& dir = machine.dir.path();
  if (c.file) {
    machine.dir.WriteFile(c.file_name, *c.file);
  }
  auto& service = LabService::Get();
  service.Reset(c.checkers, c.check, c.final_answer);
  GlobalOptions opts{c.api_url.empty() ? service.url() : c.api_url, false};
  std::vector<std::string> args;
  // The temporary path is known only now, so the table writes {dir} and it is filled in here and
  // in the expected errors.
  for (const auto& a : c.args) {
    args.push_back(ReplaceAll(a, "{dir}", dir));
  }
  StringWriter out;
  StringWriter err;

  CommandResult got =
      RunSubmit(Context::WithDeadlineIn(std::chrono::seconds(60)), args, opts, out, err);

  EXPECT_EQ(got.code, c.code);
  std::string error = got.error ? got.error->message() : "";
  // A lone star accepts any error but still demands one, for texts that come from the JSON parser.
  // A star at the end checks the part before it and needs something after it. Without a star the
  // text must match exactly.
  if (c.error == "*") {
    EXPECT_NE(error, "");
  } else if (c.error.ends_with("*")) {
    std::string prefix = ReplaceAll(c.error.substr(0, c.error.size() - 1), "{dir}", dir);
    EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
  } else {
    EXPECT_EQ(error, ReplaceAll(c.error, "{dir}", dir));
  }
  EXPECT_EQ(out.str(), c.out);
  // RunSubmit returns these errors to its caller and does not write them itself; only option
  // errors, tested further down, put text on this writer.
  EXPECT_EQ(err.str(), "");
  auto requests = service.Requests();
  EXPECT_EQ(testing::Calls(requests), c.calls);
  // The check, submit and checker calls must carry the lab's own token. Cases that expect no calls
  // pass through here without a check.
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer lab-tok") << r.target;
  }
}

// The cases pin down an order of steps. A missing token wins even when session and file are given,
// a missing file is reported ahead of an unusable URL, and the report is printed only after both
// calls succeed, so a failed submit call leaves the output empty. A session flag spares the
// command from reading meta.json, which is why a broken one does no harm there, while a blank flag
// counts as not given. The function at the end turns case names into test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, RunSubmitTest,
    ::testing::Values(
        SubmitCase{"FromFileSendsOnlyBooleans",
                   {"--from", "{dir}/result.json"},
                   0,
                   kReport,
                   "",
                   {Post(R"({"A":true,"B":false})"), kSubmit}},
        SubmitCase{"FromNullSendsEmptyResults",
                   {"--from={dir}/result.json"},
                   0,
                   kReport,
                   "",
                   {Post("{}"), kSubmit},
                   Setup::kReady,
                   " null\n"},
        SubmitCase{"FromObjectWithoutChecks",
                   {"-from", "{dir}/result.json"},
                   0,
                   kReport,
                   "",
                   {Post("{}"), kSubmit},
                   Setup::kReady,
                   R"({"timestamp":"t","errors":["x"]})"},
        // (Windows drops trailing spaces from file names, so there both
        // names are one file and only the read itself is shown.)
        SubmitCase{"FromPathIsNotTrimmed",
                   {"--from", "{dir}/result.json "},
                   0,
                   kReport,
                   "",
                   {Post(R"({"A":true,"B":false})"), kSubmit},
                   Setup::kReady,
                   kMixedFile,
                   "result.json "},
        SubmitCase{"FromMissingFile",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "open {dir}/result.json: " + kNotThere,
                   {},
                   Setup::kReady,
                   std::nullopt},
        SubmitCase{"FromNotJSON",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "*",
                   {},
                   Setup::kReady,
                   "{\"checks\":"},
        SubmitCase{
            "FromList", {"--from", "{dir}/result.json"}, 1, "", "*", {}, Setup::kReady, "[]"},
        SubmitCase{"FromChecksAsList",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "*",
                   {},
                   Setup::kReady,
                   R"({"checks":[true]})"},
        SubmitCase{"BlankFromRunsEveryTask",
                   {"--from", "   "},
                   0,
                   kReport,
                   "",
                   {"GET /labs/s-1/checker?os=" + kOS, Post(R"({"T1":true,"T2":false})"), kSubmit}},
        SubmitCase{"FreshRunFails",
                   {},
                   3,
                   "",
                   "api error (500): internal",
                   {"GET /labs/s-1/checker?os=" + kOS},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   kCheckOK,
                   kFinalOK,
                   kServerError},
        SubmitCase{"SessionFlagTrimmedAndMetaNotRead",
                   {"--lab-session-id", "  s 9 ", "--from", "{dir}/result.json"},
                   0,
                   kReport,
                   "",
                   {Post(R"({"A":true,"B":false})", "s%209"), "POST /labs/s%209/submit {}"},
                   Setup::kBrokenMeta},
        SubmitCase{"BlankSessionFlagAndNoMeta",
                   {"--lab-session-id", "   ", "--from", "{dir}/result.json"},
                   1,
                   "",
                   "lab_session_id is required (flag --lab-session-id or meta.json)",
                   {},
                   Setup::kNoMeta},
        SubmitCase{"MetaWithoutID",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "lab_session_id is missing in meta.json",
                   {},
                   Setup::kMetaWithoutID},
        SubmitCase{
            "BrokenMeta", {"--from", "{dir}/result.json"}, 1, "", "*", {}, Setup::kBrokenMeta},
        SubmitCase{"NoTokenEvenWithEverythingElse",
                   {"--lab-session-id", "s-1", "--from", "{dir}/result.json"},
                   2,
                   "",
                   "auth required: LAB_SESSION_TOKEN not found",
                   {},
                   Setup::kNoToken},
        SubmitCase{"CheckCallFailsNoFinalCall",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "api error (500): internal",
                   {Post(R"({"A":true,"B":false})")},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   kServerError},
        SubmitCase{"FinalCallFailsNothingPrinted",
                   {"--json", "--from", "{dir}/result.json"},
                   1,
                   "",
                   "api error (500): internal",
                   {Post(R"({"A":true,"B":false})"), kSubmit},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   kCheckOK,
                   kServerError},
        SubmitCase{"JSONCheckBeforeFinal",
                   {"--json", "--from", "{dir}/result.json"},
                   0,
                   R"({"check":{"lab_session_id":"s-1","progress_percent":50,"status":"active"},)"
                   R"("final":{"lab_session_id":"s-1","progress_percent":100,"status":"done"}})"
                   "\n",
                   "",
                   {Post(R"({"A":true,"B":false})"), kSubmit}},
        SubmitCase{"PrettyAloneIsJSON",
                   {"--pretty", "--from", "{dir}/result.json"},
                   0,
                   "{\n"
                   "  \"check\": {\n"
                   "    \"lab_session_id\": \"s-1\",\n"
                   "    \"progress_percent\": 50,\n"
                   "    \"status\": \"active\"\n"
                   "  },\n"
                   "  \"final\": {\n"
                   "    \"lab_session_id\": \"s-1\",\n"
                   "    \"progress_percent\": 100,\n"
                   "    \"status\": \"done\"\n"
                   "  }\n"
                   "}\n",
                   "",
                   {Post(R"({"A":true,"B":false})"), kSubmit}},
        SubmitCase{"ReportShowsTheFinalSession",
                   {"--from", "{dir}/result.json"},
                   0,
                   "Submit result\n"
                   "Session ID: s-final\n"
                   "Check: 0% ()\n"
                   "Final: 100% (done)\n",
                   "",
                   {Post(R"({"A":true,"B":false})"), kSubmit},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   {200, R"({"lab_session_id":"s-check"})"},
                   {200, R"({"lab_session_id":"s-final","progress_percent":100,"status":"done"})"}},
        SubmitCase{"UnusableURLAfterTheFileIsRead",
                   {"--from", "{dir}/result.json"},
                   1,
                   "",
                   "api url is required",
                   {},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   kCheckOK,
                   kFinalOK,
                   {200, ""},
                   " "},
        SubmitCase{"MissingFileBeforeUnusableURL",
                   {"--from", "{dir}/other.json"},
                   1,
                   "",
                   "open {dir}/other.json: " + kNotThere,
                   {},
                   Setup::kReady,
                   kMixedFile,
                   "result.json",
                   kCheckOK,
                   kFinalOK,
                   {200, ""},
                   " "}),
    [](const auto& p) { return p.param.name; });

// Options are shown with one dash in both messages and usage, even when typed with two. The usage
// lists them by name, and the expected text has to match down to its tabs.
TEST(RunSubmit, OptionErrorsShowTheUsage) {
  const std::string usage =
      "Usage of submit:\n"
      "  -from string\n"
      "    \tload check result from JSON file\n"
      "  -json\n"
      "    \toutput as JSON\n"
      "  -lab-session-id string\n"
      "    \tlab session id\n"
      "  -pretty\n"
      "    \tpretty JSON output\n";
  LabMachine machine;
  machine.Prepare(Setup::kReady);
  // Covers an unknown option, a request for help and an option without its value.
  for (const auto& [arg, message] : std::vector<std::pair<std::string, std::string>>{
           {"--task", "flag provided but not defined: -task"},
           {"-help", "flag: help requested"},
           {"--from", "flag needs an argument: -from"}}) {
    StringWriter out;
    StringWriter err;
    // No server is set up for this address. The options are refused before any call, or the error
    // would be about the connection.
    CommandResult got = RunSubmit(Context::WithDeadlineIn(std::chrono::seconds(10)), {arg},
                                  {"http://127.0.0.1:9", false}, out, err);
    EXPECT_EQ(got.code, 1) << arg;
    ASSERT_TRUE(got.error.has_value()) << arg;
    EXPECT_EQ(got.error->message(), message);
    // Help prints the usage alone, although the command still returns an error and code 1. The
    // other two print their message on a line ahead of it.
    EXPECT_EQ(err.str(), (arg == "-help" ? "" : message + "\n") + usage);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tarnwick::app
