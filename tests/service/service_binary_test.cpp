// The tarnwick-lab-service program: what it refuses at start-up, and the
// address it prints once it listens.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "e2e/live_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

// Expected after argument errors, which exit with 2. Messages about the content of a lab file exit
// with 1 and come without it.
const std::string kUsage = "usage: tarnwick-lab-service [options] LAB_FILE.json...\n";

// The expected messages below repeat this lab's id and slug, so changing either in the example
// file means changing them here too.
std::string SampleLab() {
  return std::string(TW_SOURCE_DIR) + "/examples/labs/first-steps.json";
}

// Runs the real program once per bad start and compares the whole of stderr, so a changed word, a
// different order or one extra line fails. Stdout has to stay empty, since it is where the listing
// of a check run appears.
TEST(ServiceProgram, RefusesBadStartsWithAClearMessage) {
  TempDir dir;
  std::string bad_json = dir.WriteFile("broken.json", "{\"id\": \"x\",\n \"slug\": }");
  std::string empty = dir.WriteFile("empty.json", "{}");
  // Apart from the limit of -1, which is below the minimum of 1, the file is complete, so exactly
  // one message is expected for it.
  std::string bad_task = dir.WriteFile(
      "task.json",
      R"({"id":"x","slug":"x","title":"X","tasks":[{"code":"A","timeout_seconds":-1,"scripts":{"linux":"true"}}]})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // Options are passed with two dashes here, while the messages name them with one. Giving the
  // same lab twice clashes on both id and slug, so that case expects two lines, and both lines
  // name the same path twice.
  const Case cases[] = {
      {"no lab file", {}, 2, "tarnwick-lab-service: no lab definition file given\n" + kUsage},
      {"port out of range",
       {"--port", "70000", SampleLab()},
       2,
       "tarnwick-lab-service: invalid value \"70000\" for -port: must be a whole number from 0 "
       "to 65535\n" +
           kUsage},
      {"both decisions",
       {"--auto-approve", "--auto-deny", SampleLab()},
       2,
       "tarnwick-lab-service: -auto-approve and -auto-deny cannot both be given\n" + kUsage},
      {"malformed JSON",
       {bad_json},
       1,
       "tarnwick-lab-service: lab file " + bad_json +
           ": invalid JSON: parse error at line 2, column 10: syntax error while parsing value - "
           "unexpected '}'; expected '[', '{', or a literal\n"},
      {"bad time limit",
       {SampleLab(), bad_task},
       1,
       "tarnwick-lab-service: lab file " + bad_task +
           ": tasks[0].timeout_seconds: must be a whole number of seconds from 1 to 3600\n"},
      {"every problem of a file at once",
       {empty},
       1,
       "tarnwick-lab-service: lab file " + empty + ": id: is required\n" +
           "tarnwick-lab-service: lab file " + empty + ": slug: is required\n" +
           "tarnwick-lab-service: lab file " + empty + ": title: is required\n" +
           "tarnwick-lab-service: lab file " + empty + ": tasks: is required\n"},
      {"same lab twice",
       {SampleLab(), SampleLab()},
       1,
       "tarnwick-lab-service: lab file " + SampleLab() +
           ": id: \"3c6f9a52-7d1e-4b8a-9f21-0e5d4c3b2a10\" is already used by lab file " +
           SampleLab() + "\ntarnwick-lab-service: lab file " + SampleLab() +
           ": slug: \"first-steps\" is already used by lab file " + SampleLab() + "\n"},
  };
  for (const auto& c : cases) {
    ProgramResult r = RunProgram(ServiceBinary(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
  // Asking for help is no error: the exit code is 0, although the text still goes to stderr.
  ProgramResult help = RunProgram(ServiceBinary(), {"-h"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of tarnwick-lab-service:\n")) << help.err;
  // Numbers are shown as numbers.
  EXPECT_NE(help.err.find("  -port int\n    \tport to listen on at 127.0.0.1; 0 picks a free one "
                          "(default 8787)\n"),
            std::string::npos)
      << help.err;
  EXPECT_NE(help.err.find("  -poll-interval int\n"), std::string::npos) << help.err;
  // Fails if an option whose help text begins with "seconds" is listed as taking a string instead
  // of a number.
  EXPECT_EQ(help.err.find(" string\n    \tseconds"), std::string::npos) << help.err;
}

// Check mode writes the listing of labs to stdout and its warnings and errors to stderr, so the
// two are compared separately. Warnings alone leave the exit code at 0, a refused file or strict
// mode makes it 1, and a wrong mix of options makes it 2.
TEST(ServiceProgram, CheckValidatesLabFilesWithoutServing) {
  TempDir dir;
  std::string base = std::string(TW_SOURCE_DIR) + "/examples/labs/";
  // The three tasks cover the ways a system can lack a script. BOTH has none for darwin, which
  // falls back to the linux one; MAC has none for linux, and there is no fallback in that
  // direction; WIN has neither.
  std::string partial = dir.WriteFile("partial.json", R"({"id":"p","slug":"partial","title":"Part",
    "tasks":[{"code":"BOTH","timeout_seconds":5,"scripts":{"linux":"true","windows":"exit 0"}},
             {"code":"MAC","timeout_seconds":5,"scripts":{"darwin":"true","windows":"exit 0"}},
             {"code":"WIN","timeout_seconds":5,"scripts":{"windows":"exit 0"}}]})");
  // The misspelt key "linx" is the only problem in this file. It has to be reported by its full
  // path, not ignored as an unknown extra.
  std::string broken = dir.WriteFile(
      "broken.json",
      R"({"id":"b","slug":"b","title":"B","tasks":[{"code":"A","timeout_seconds":5,"scripts":{"linx":"true"}}]})");
  const std::string partial_out = "lab partial \"Part\" from " + partial +
                                  "\n"
                                  "  task BOTH: linux, darwin (the linux script), windows\n"
                                  "  task MAC: darwin, windows\n"
                                  "  task WIN: windows\n";
  // Task indexes count from 0, so MAC, the second task, is tasks[1]. BOTH gets no warning, because
  // the linux script serves darwin.
  const std::string partial_warnings =
      "tarnwick-lab-service: warning: lab file " + partial +
      ": tasks[1] (MAC): no check script for linux, where `tarnwick check` fails with "
      "unsupported_os\n"
      "tarnwick-lab-service: warning: lab file " +
      partial +
      ": tasks[2] (WIN): no check script for linux or darwin, where `tarnwick check` fails with "
      "unsupported_os\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  // The strict case expects the same listing and warnings plus a closing line, whose 2 is the
  // number of warnings above. With a broken file first, its error comes before the warnings of the
  // good one, and only the good one is listed.
  const Case cases[] = {
      {"warnings alone pass", {"--check", partial}, 0, partial_out, partial_warnings},
      {"strict makes them fail",
       {"--check", "--strict", partial},
       1,
       partial_out,
       partial_warnings +
           "tarnwick-lab-service: 2 warning(s), and -strict makes them fail the check\n"},
      {"a refused file fails, the others are still listed",
       {"--check", broken, partial},
       1,
       partial_out,
       "tarnwick-lab-service: lab file " + broken +
           ": tasks[0].scripts.linx: unknown key (expected one of: linux, darwin, windows)\n" +
           partial_warnings},
      {"the same lab twice",
       {"-check", base + "first-steps.json", base + "first-steps.json"},
       1,
       "",
       "tarnwick-lab-service: lab file " + base +
           "first-steps.json: id: \"3c6f9a52-7d1e-4b8a-9f21-0e5d4c3b2a10\" is already used by "
           "lab file " +
           base + "first-steps.json\ntarnwick-lab-service: lab file " + base +
           "first-steps.json: slug: \"first-steps\" is already used by lab file " + base +
           "first-steps.json\n"},
      {"strict without check",
       {"--strict", partial},
       2,
       "",
       "tarnwick-lab-service: -strict goes with -check\n" + kUsage},
  };
  for (const auto& c : cases) {
    ProgramResult r = RunProgram(ServiceBinary(), c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    // The name is a plain char pointer, so it is wrapped in a string_view to compare the text and
    // not the address. Renaming that case without changing this line would send it to the exact
    // comparison, where its empty expected output fails.
    if (std::string_view(c.name) == "the same lab twice") {
      // The first copy is listed, the second refused.
      EXPECT_TRUE(r.out.starts_with("lab first-steps ")) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_EQ(r.err, c.err) << c.name;
  }

  // Every example lab has a script for every system.
  std::vector<std::string> examples{"--check", "--strict"};
  // The order of a directory iterator is unspecified, so the checks below must not depend on which
  // lab is listed first.
  for (const auto& entry : std::filesystem::directory_iterator(base)) {
    // A schema file also ends in ".json" but is no lab, so it needs the second test to be kept
    // out.
    if (std::string name = entry.path().filename().string();
        name.ends_with(".json") && !name.ends_with(".schema.json")) {
      examples.push_back(entry.path().string());
    }
  }
  ProgramResult all = RunProgram(ServiceBinary(), examples);
  // With strict mode on, a single missing script in one example is enough to turn this into 1;
  // stderr is printed to show which.
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_NE(all.out.find("lab greeting-lab \"Leave a greeting\" from "), std::string::npos)
      << all.out;
}

TEST(ServiceProgram, PrintsItsLoopbackAddressFirstAndServesThere) {
  TempDir dir;
  ServiceProcess first({SampleLab()}, dir.Join("first.log"));
  // Stops the test here if the service did not come up, because std::stoi below throws on an empty
  // string.
  ASSERT_FALSE(first.url().empty()) << first.error();
  int port = std::stoi(first.url().substr(first.url().rfind(':') + 1));
  // Rebuilding the address from the parsed number shows that nothing, such as a slash, follows the
  // port.
  EXPECT_EQ(first.url(), "http://127.0.0.1:" + std::to_string(port));

  httplib::Client http("127.0.0.1", port);
  auto res = http.Get("/me");
  // A failed connection gives an empty result, which must not be dereferenced below.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body,
            R"({"error":{"code":"unauthorized","message":"a bearer token is required"}})");

  // A second service cannot take the same port.
  ProgramResult second = RunProgram(ServiceBinary(), {"--port", std::to_string(port), SampleLab()});
  // This needs the first service to be still running, so its Stop() has to come after this run.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "tarnwick-lab-service: cannot listen on 127.0.0.1:" + std::to_string(port) +
                            " (is the port in use?)\n");
  // Only the start of the log is compared, so lines that follow the address are free to change.
  first.Stop();
  EXPECT_TRUE(
      first.log().starts_with("tarnwick-lab-service: serving first-steps at " + first.url() + "\n"))
      << first.log();
}

}  // namespace
}  // namespace tarnwick::testing
