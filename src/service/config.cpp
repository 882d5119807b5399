/*
 * Runs the lab service as a command-line program. RunService has ParseServiceArgs turn the
 * arguments into a ServiceConfig, then either checks the lab files and returns, or loads them,
 * binds the service and serves. Nothing is bound before all lab files have loaded, and the address
 * is written only after the bind, because port 0 leaves the number open until then. While serving,
 * `out` carries just that address; notices and problems go to `err`.
 */
#include "service/config.h"

#include <charconv>

#include "base/format.h"
#include "base/options.h"
#include "platform/script_command.h"
#include "service/lab_check.h"
#include "service/lab_file.h"
#include "service/server.h"

namespace tarnwick::service {
namespace {

constexpr const char* kProgram = "tarnwick-lab-service";
constexpr const char* kUsageLine = "usage: tarnwick-lab-service [options] LAB_FILE.json...\n";

// A whole number from `low` to `high` given for option `name`.
ErrorOr<std::int64_t> Number(const std::string& name, const std::string& text, std::int64_t low,
                             std::int64_t high) {
  // from_chars skips no spaces and takes no "+", and `end` must reach the end of the text: "80x"
  // reads 80 but stops early and is refused. An empty text or a number too large for 64 bits sets
  // `ec`, so `v` is compared with the range only after a full read.
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
    return Fail(Errorf("invalid value %q for -%s: must be a whole number from %d to %d",
                       {text, name, low, high}));
  }
  return v;
}

// A numeric option: its usage entry reads "-port int (default 8787)". The
// text is kept as given and checked after parsing, by Number.
class NumberOption final : public OptionValue {
 public:
  // The default becomes text as well, so that it takes the same way through Number as a value the
  // user gives.
  explicit NumberOption(std::int64_t def) : text_(std::to_string(def)) {}
  ErrorOr<void> Set(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  std::string String() const override { return text_; }
  std::string TypeName() const override { return "int"; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

ErrorOr<ServiceConfig> ParseServiceArgs(const std::vector<std::string>& args, Writer& err) {
  OptionSet set(kProgram, err);
  NumberOption port(kDefaultPort), access_ttl(3600), session_ttl(14400), device_ttl(600),
      interval(5);
  set.Var(port, "port", "port to listen on at 127.0.0.1; 0 picks a free one");
  set.Var(access_ttl, "access-token-ttl",
          "seconds an access token stays valid (tarnwick refreshes tokens within 15 s of expiry)");
  set.Var(session_ttl, "session-ttl", "seconds a lab session's lab token stays valid");
  set.Var(device_ttl, "device-code-ttl", "seconds a sign-in code stays valid");
  set.Var(interval, "poll-interval", "seconds a client must wait between sign-in polls");
  // The pointers from Bool and String are read only after Parse has run, and the values are copied
  // into the config before `set` goes out of scope.
  bool* approve =
      set.Bool("auto-approve", false, "approve every sign-in after its first poll (for scripts)");
  bool* deny = set.Bool("auto-deny", false, "deny every sign-in after its first poll (for tests)");
  std::string* username = set.String("username", "learner", "the signed-in learner's name");
  std::string* email = set.String("email", "learner@example.com", "the learner's e-mail address");
  std::string* state = set.String(
      "state", "",
      "keep sign-ins, lab sessions and progress in this file, so that they outlive a restart");
  bool* check = set.Bool(
      "check", false, "check the lab files, list their labs and tasks, and exit without serving");
  bool* strict = set.Bool("strict", false,
                          Format("with -check: warnings (a missing script, a script too long for "
                                 "a system's command line, time limits over %d seconds in all) "
                                 "fail the check",
                                 {platform::kCommandBudget.count()}));

  TW_RETURN_IF_ERROR(set.Parse(args));

  ServiceConfig c;
  // 366 * 24 * 3600 = 31,622,400 seconds, the upper limit of the three lifetimes. Their lower
  // limit is 1, so a lifetime of 0 is refused.
  constexpr std::int64_t kYear = std::int64_t{366} * 24 * 3600;
  TW_ASSIGN_OR_RETURN(auto p, Number("port", port.text(), 0, 65535));
  // The cast loses nothing, since Number has kept the value between 0 and 65535.
  c.port = static_cast<int>(p);
  TW_ASSIGN_OR_RETURN(c.settings.access_token_ttl,
                      Number("access-token-ttl", access_ttl.text(), 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.session_ttl, Number("session-ttl", session_ttl.text(), 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.device_code_ttl,
                      Number("device-code-ttl", device_ttl.text(), 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.poll_interval, Number("poll-interval", interval.text(), 1, 3600));
  if (*approve && *deny) {
    return Fail("-auto-approve and -auto-deny cannot both be given");
  }
  // With both flags refused above, the order of the two tests does not matter; kNone is left when
  // neither is given.
  c.settings.auto_decision =
      *approve ? AutoDecision::kApprove : (*deny ? AutoDecision::kDeny : AutoDecision::kNone);
  c.settings.username = *username;
  c.settings.email = *email;
  c.settings.state_file = *state;
  c.check = *check;
  c.strict = *strict;
  // Only CheckLabFiles looks at `strict`, so without -check the flag would have no effect; it is
  // refused rather than ignored.
  if (c.strict && !c.check) {
    return Fail("-strict goes with -check");
  }
  c.lab_files = set.Args();
  if (c.lab_files.empty()) {
    return Fail("no lab definition file given");
  }
  return c;
}

int RunService(const std::vector<std::string>& args, Writer& out, Writer& err) {
  auto config = ParseServiceArgs(args, err);
  if (!config) {
    // A request for help comes back as an error too, told apart by the HelpRequested it carries:
    // it ends with the usage line and 0 instead of 2.
    if (config.error().Find<HelpRequested>() != nullptr) {
      err.Write(kUsageLine);
      return 0;
    }
    err.Write(Format("%s: %s\n", {kProgram, config.error().message()}));
    err.Write(kUsageLine);
    return 2;
  }
  // Returns before anything is bound, so -port and -state do nothing here, though a bad port
  // number has already been refused by the parsing.
  if (config->check) {
    return CheckLabFiles(config->lab_files, config->strict, out, err);
  }
  auto labs = LoadLabFiles(config->lab_files);
  if (!labs) {
    // Loading stops at the first refused file, but that file's error can hold many problems;
    // ProblemLines gives each its own line with the program's name in front.
    for (const auto& problem : ProblemLines(labs.error())) {
      err.Write(Format("%s: %s\n", {kProgram, problem}));
    }
    return 1;
  }
  // The slugs are gathered now because the labs are moved into Bind below, and the notice still
  // needs them afterwards.
  std::string names;
  for (const auto& lab : *labs) {
    names += (names.empty() ? "" : ", ") + lab.slug;
  }
  auto service = LabService::Bind(config->settings, std::move(*labs), config->port, err);
  if (!service) {
    err.Write(Format("%s: %s\n", {kProgram, service.error().message()}));
    return 1;
  }
  // Scripts read this first line to learn the address, so it comes before
  // anything else on standard output.
  out.Write((*service)->url() + "\n");
  std::string notice = Format("%s: serving %s at %s", {kProgram, names, (*service)->url()});
  if (config->settings.auto_decision == AutoDecision::kApprove) {
    notice += " (sign-ins are approved automatically)";
  } else if (config->settings.auto_decision == AutoDecision::kDeny) {
    notice += " (sign-ins are denied automatically)";
  }
  err.Write(notice + "\n");
  if (auto served = (*service)->Serve(); !served) {
    err.Write(Format("%s: %s\n", {kProgram, served.error().message()}));
    return 1;
  }
  return 0;
}

}  // namespace tarnwick::service
