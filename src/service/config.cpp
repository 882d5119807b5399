#include "service/config.h"

#include <charconv>

#include "base/format.h"
#include "base/options.h"
#include "service/server.h"

namespace tarnwick::service {
namespace {

constexpr const char* kProgram = "tarnwick-lab-service";
constexpr const char* kUsageLine = "usage: tarnwick-lab-service [options] LAB_FILE.json...\n";

// A whole number from `low` to `high` given for option `name`.
Result<std::int64_t> Number(const std::string& name, const std::string& text, std::int64_t low,
                            std::int64_t high) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
    return Fail(Errorf("invalid value %q for -%s: must be a whole number from %d to %d",
                       {text, name, low, high}));
  }
  return v;
}

}  // namespace

Result<ServiceConfig> ParseServiceArgs(const std::vector<std::string>& args, Writer& err) {
  OptionSet set(kProgram, err);
  std::string* port = set.String("port", std::to_string(kDefaultPort),
                                 "port to listen on at 127.0.0.1; 0 picks a free one");
  std::string* access_ttl = set.String("access-token-ttl", "3600",
                                       "seconds an access token stays valid (tarnwick refreshes "
                                       "tokens within 15 s of expiry)");
  std::string* session_ttl =
      set.String("session-ttl", "14400", "seconds a lab session's lab token stays valid");
  std::string* device_ttl =
      set.String("device-code-ttl", "600", "seconds a sign-in code stays valid");
  std::string* interval =
      set.String("poll-interval", "5", "seconds a client must wait between sign-in polls");
  bool* approve =
      set.Bool("auto-approve", false, "approve every sign-in after its first poll (for scripts)");
  bool* deny = set.Bool("auto-deny", false, "deny every sign-in after its first poll (for tests)");
  std::string* username = set.String("username", "learner", "the signed-in learner's name");
  std::string* email = set.String("email", "learner@example.com", "the learner's e-mail address");

  TW_RETURN_IF_ERROR(set.Parse(args));

  ServiceConfig c;
  constexpr std::int64_t kYear = 366 * 24 * 3600;
  TW_ASSIGN_OR_RETURN(auto p, Number("port", *port, 0, 65535));
  c.port = static_cast<int>(p);
  TW_ASSIGN_OR_RETURN(c.settings.access_token_ttl,
                      Number("access-token-ttl", *access_ttl, 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.session_ttl, Number("session-ttl", *session_ttl, 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.device_code_ttl, Number("device-code-ttl", *device_ttl, 1, kYear));
  TW_ASSIGN_OR_RETURN(c.settings.poll_interval, Number("poll-interval", *interval, 1, 3600));
  if (*approve && *deny) {
    return Fail("-auto-approve and -auto-deny cannot both be given");
  }
  c.settings.auto_decision =
      *approve ? AutoDecision::kApprove : (*deny ? AutoDecision::kDeny : AutoDecision::kNone);
  c.settings.username = *username;
  c.settings.email = *email;
  c.lab_files = set.Args();
  if (c.lab_files.empty()) {
    return Fail("no lab definition file given");
  }
  return c;
}

int RunService(const std::vector<std::string>& args, Writer& out, Writer& err) {
  auto config = ParseServiceArgs(args, err);
  if (!config) {
    if (config.error().message() == kHelpRequested) {
      err.Write(kUsageLine);
      return 0;
    }
    err.Write(Format("%s: %s\n", {kProgram, config.error().message()}));
    err.Write(kUsageLine);
    return 2;
  }
  auto labs = LoadLabFiles(config->lab_files);
  if (!labs) {
    err.Write(Format("%s: %s\n", {kProgram, labs.error().message()}));
    return 1;
  }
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
