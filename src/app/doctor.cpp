// `tarnwick doctor`: what this machine looks like to tarnwick, for a person
// asking why nothing works and for a support ticket. No token ever appears:
// tokens are shown as present or absent, with their length.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/colour.h"
#include "app/commands.h"
#include "auth/credentials.h"
#include "auth/lab_context.h"
#include "base/build_info.h"
#include "base/format.h"
#include "base/json.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/time.h"
#include "client/probe.h"
#include "client/url.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine_facts.h"
#include "platform/process.h"
#include "platform/script_command.h"

namespace tarnwick::app {
namespace {

// The time the request to the service may take, connecting included.
constexpr std::chrono::seconds kProbeTimeout{15};
// The time PowerShell may take to tell its version and execution policy.
constexpr std::chrono::seconds kShellTimeout{10};
// Clock differences up to this are normal (the Date header has whole
// seconds); past the second, sign-in expiry goes wrong.
constexpr std::int64_t kClockOkSeconds = 5;
constexpr std::int64_t kClockWarnSeconds = 60;

// The order is used twice: RunDoctor takes the worst level with std::max, and WriteReport indexes
// its colours by the value. Keep the levels from best to worst.
enum class Level { kOk, kWarn, kFail };

std::string_view LevelWord(Level l) {
  switch (l) {
    case Level::kOk:
      return "ok";
    case Level::kWarn:
      return "warn";
    case Level::kFail:
      return "fail";
  }
  return "";
}

using FactValue = std::variant<std::string, std::int64_t, bool>;

// One value for --json. The type held in `value` decides the JSON type, so numbers and booleans
// are stored as such and not as text.
struct Fact {
  std::string key;
  FactValue value;
};

// One line of the report: a level, what was looked at, and why.
struct Finding {
  Level level = Level::kOk;
  std::string name;
  // Free text for a person; it may hold any byte, and WriteReport escapes it when printing.
  std::string detail;
  std::vector<Fact> facts;  // the same, as values for --json
};

// Works in whole tenths of a millisecond and drops the rest: 12345 us is 123 tenths, shown as
// "12.3 ms".
std::string Millis(std::chrono::microseconds us) {
  std::int64_t tenths = us.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

// Four octal digits from the low twelve bits, highest first, so that owner-only read and write
// reads "0600", leading zero included.
std::string Octal(int mode) {
  std::string s;
  for (int shift = 9; shift >= 0; shift -= 3) {
    s += static_cast<char>('0' + ((mode >> shift) & 7));
  }
  return s;
}

// "in 3 h 5 min" or "5 min ago", to the minute.
std::string Relative(std::int64_t seconds) {
  // The sign only chooses the wording at the end. At most two units are shown and the remainder is
  // dropped: 11100 gives "in 3 h 5 min", -90061 gives "1 d 1 h ago", and 0 gives "in 0 s".
  std::int64_t a = std::llabs(seconds);
  std::string span;
  if (a >= 86400) {
    span = std::to_string(a / 86400) + " d " + std::to_string(a % 86400 / 3600) + " h";
  } else if (a >= 3600) {
    span = std::to_string(a / 3600) + " h " + std::to_string(a % 3600 / 60) + " min";
  } else if (a >= 60) {
    span = std::to_string(a / 60) + " min";
  } else {
    span = std::to_string(a) + " s";
  }
  return seconds >= 0 ? "in " + span : span + " ago";
}

Finding Version() {
  return {Level::kOk,
          "version",
          Format("tarnwick %s (commit %s, built %s)",
                 {build::kVersion, build::kCommit, build::kBuildDate}),
          {{"version", std::string(build::kVersion)},
           {"commit", std::string(build::kCommit)},
           {"build_date", std::string(build::kBuildDate)}}};
}

Finding System() {
  std::string system = platform::SystemDescription();
  return {Level::kOk,
          "system",
          Format("%s (checks run as on %s)", {system, platform::kRuntimeOS}),
          {{"system", system}, {"runtime_os", std::string(platform::kRuntimeOS)}}};
}

// Where the address in force came from. --api-url that repeats the value of
// the environment or the default makes no difference and is not told apart.
std::string AddressSource(const GlobalOptions& opts) {
  auto env = platform::GetEnv("LAB_API_URL");
  // An empty LAB_API_URL counts as unset. When it is set and differs from the address in force,
  // the address is put down to --api-url, even if it equals the built-in default.
  if (env && !env->empty()) {
    return opts.APIURL == *env ? "LAB_API_URL" : "--api-url";
  }
  return opts.APIURL == build::kDefaultAPIURL ? "built-in default" : "--api-url";
}

Finding Address(const GlobalOptions& opts, const ErrorOr<client::ServiceProbe>& probe) {
  // Redacted before it goes into either the detail or the facts, so a password in the address
  // reaches neither form of the report.
  std::string shown = client::RedactURL(TrimSpace(opts.APIURL));
  std::string source = AddressSource(opts);
  Finding f{Level::kOk,
            "service address",
            Format("%s (from %s)", {shown, source}),
            {{"api_url", shown}, {"source", source}, {"insecure", opts.Insecure}}};
  // No probe at all means that the address could not be used. A service that merely stays silent
  // still gives a probe, and Service reports that.
  if (!probe) {
    f.level = Level::kFail;
    f.detail += ": " + probe.error().message();
    if (opts.APIURL.find("://") == std::string::npos) {
      f.detail += " (an address starts with http:// or https://)";
    }
  } else if (auto parts = client::ParseURL(TrimSpace(opts.APIURL));
             parts && parts->scheme != "https" && parts->scheme != "http") {
    // Reached only when the probe exists and the address parses, but with another scheme.
    f.level = Level::kFail;
    f.detail += ": the address must start with http:// or https://";
  }
  return f;
}

Finding Proxy(const client::ServiceProbe& probe) {
  // A proxy setting that is itself in error comes first, since there is then no proxy address to
  // report on.
  if (probe.proxy_error) {
    return {Level::kFail, "proxy", probe.proxy_error->message(), {{"source", probe.proxy_source}}};
  }
  if (probe.proxy.empty()) {
    return {Level::kOk,
            "proxy",
            "none: a direct connection (" + probe.proxy_checked + ")",
            {{"proxy", std::string()}, {"checked", probe.proxy_checked}}};
  }
  Finding f{Level::kOk,
            "proxy",
            Format("%s (from %s)", {probe.proxy, probe.proxy_source}),
            {{"proxy", probe.proxy}, {"source", probe.proxy_source}}};
  // Three states: unset adds nothing to the finding, an empty string means the proxy answers, and
  // any other text is the reason why it does not.
  if (probe.proxy_unanswered) {
    f.facts.push_back({"answers", probe.proxy_unanswered->empty()});
    if (probe.proxy_unanswered->empty()) {
      f.detail += ", answers";
    } else {
      f.level = Level::kFail;
      f.detail += Format(" does not answer: %s: fix or unset %s",
                         {*probe.proxy_unanswered, probe.proxy_source});
    }
  }
  return f;
}

// What a GET /me without credentials says about the service: the lab
// service answers 401 (or 200) with JSON; anything else is another server
// at that address, or a service in trouble.
void JudgeAnswer(const client::HttpResponse& a, Finding& f) {
  // The fact is recorded whichever branch below is taken, so --json tells it even for a 5xx
  // answer.
  const bool json = json::Parse(a.body).has_value();
  f.facts.push_back({"json", json});
  // The first match wins, so the order matters: a 502 with an HTML error page is reported as
  // trouble at the service, not as a wrong address. The JSON test comes last and so only judges a
  // 200 or 401.
  if (a.status >= 500) {
    f.level = Level::kWarn;
    f.detail += ": the service has trouble of its own";
  } else if (client::LooksLikeWebPage(a.body)) {
    f.level = Level::kWarn;
    f.detail += ": the answer is a web page, not the lab service's JSON; check the address";
  } else if (a.status != 200 && a.status != 401) {
    f.level = Level::kWarn;
    f.detail += ": the lab service answers 200 or 401 here; check the address";
  } else if (!json) {
    f.level = Level::kWarn;
    f.detail += ": the answer is not JSON, so this is not the lab service; check the address";
  }
}

Finding Certificates(const GlobalOptions& opts, const client::ServiceProbe& probe) {
  // An empty `trust` stands for plain HTTP. It is tested before --insecure, because that option
  // makes no difference where no certificate is used.
  if (probe.trust.empty()) {
    return {Level::kOk, "certificates", "not used (plain HTTP)", {{"used", false}}};
  }
  if (opts.Insecure) {
    return {Level::kWarn,
            "certificates",
            "the service's certificate is not checked (--insecure)",
            {{"used", false}, {"trust", probe.trust}}};
  }
  return {Level::kOk, "certificates", probe.trust, {{"used", true}, {"trust", probe.trust}}};
}

Finding Service(const GlobalOptions& opts, const client::ServiceProbe& probe) {
  if (!probe.answer) {
    // The probe may lack both an answer and a failure; the fixed text then keeps the reason from
    // being empty.
    std::string why = probe.failure ? probe.failure->message() : "no answer";
    return {Level::kFail, "service", "no answer: " + why, {{"reachable", false}, {"error", why}}};
  }
  const client::HttpResponse& a = *probe.answer;
  // Collects the connection details that are known, for the brackets after the main sentence. Each
  // is optional, and with none of them the brackets are left out.
  std::vector<std::string> how;
  Finding f{
      Level::kOk, "service", "", {{"reachable", true}, {"http_status", std::int64_t{a.status}}}};
  f.facts.push_back({"elapsed_ms", static_cast<std::int64_t>(probe.elapsed.count())});
  if (a.connection.connect_time) {
    how.push_back("connected in " + Millis(*a.connection.connect_time));
    f.facts.push_back(
        {"connect_us", static_cast<std::int64_t>(a.connection.connect_time->count())});
  }
  if (!a.connection.tls_version.empty()) {
    how.push_back(a.connection.tls_version);
    f.facts.push_back({"tls_version", a.connection.tls_version});
  }
  if (!probe.trust.empty()) {
    how.push_back(opts.Insecure ? "certificate not checked" : "certificate verified");
    f.facts.push_back({"certificate_verified", !opts.Insecure});
  }
  // Assigns the detail rather than appending, so it must come before the brackets and before
  // JudgeAnswer, which both add to its end.
  f.detail =
      Format("answers GET %s with HTTP %d in %d ms", {probe.url, a.status, probe.elapsed.count()});
  if (!how.empty()) {
    f.detail += " (" + Join(how, ", ") + ")";
  }
  JudgeAnswer(a, f);
  return f;
}

// The time of an HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT"), in
// seconds since 1970; nullopt for any other form.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  text = TrimSpace(text);
  // The form has fixed columns: day at 5, month at 8, year at 12, then hour, minute and second at
  // 17, 20 and 23. The length is tested first, so that every index below stays inside the text.
  // The weekday name is not compared with the date.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // Reads exactly `n` digits from column `at`; a sign or a space among them gives nullopt, so " 6"
  // is not accepted for "06".
  auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        return std::nullopt;
      }
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto day = number(5, 2), year = number(12, 4), h = number(17, 2), m = number(20, 2),
       s = number(23, 2);
  // Stays 0 when no name matches, which the test below refuses. The match is case-sensitive.
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (text.substr(8, 3) == kMonths[i]) {
      month = i + 1;
    }
  }
  if (!day || !year || !h || !m || !s || month == 0 || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(month),
                                  std::chrono::day(*day)};
  // ok() refuses days that the month does not have, such as 31 Feb. Second 60 is let through
  // because a leap second is written that way.
  if (!ymd.ok() || *h > 23 || *m > 59 || *s > 60) {
    return std::nullopt;
  }
  // For the example above: 9075 days give 784080000, and 08:49:37 adds 31777, which makes
  // 784111777.
  std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return days * 86400 + std::int64_t{*h} * 3600 + std::int64_t{*m} * 60 + *s;
}

Finding Clock(const client::ServiceProbe& probe) {
  if (!probe.answer) {
    // A clock that cannot be compared is a warning, not a failure: nothing is known to be wrong
    // with it.
    return {Level::kWarn, "clock", "not compared: the service did not answer", {}};
  }
  auto server = ParseHTTPDate(probe.answer->date);
  if (!server) {
    return {Level::kWarn, "clock", "not compared: the answer has no usable Date header", {}};
  }
  // The Date header was written while the answer was made, about half the
  // round trip before it arrived.
  std::int64_t now = Time::Now().unix_seconds() - probe.elapsed.count() / 2000;
  // Positive when this machine is ahead. With a local time of 1008, a round trip of 4000 ms and a
  // header of 1000, `now` is 1006 and the result 6, which is past the 5 second limit and gives a
  // warning.
  std::int64_t ahead = now - *server;
  std::string how = ahead == 0  ? "the same as the service's"
                    : ahead > 0 ? Format("%d s ahead of the service's", {ahead})
                                : Format("%d s behind the service's", {-ahead});
  Finding f{Level::kOk,
            "clock",
            "this machine's clock is " + how,
            {{"offset_seconds", ahead}, {"service_date", probe.answer->date}}};
  // The larger limit is tested first. Both limits are inclusive on the milder side: 5 is still ok,
  // 60 still a warning, 61 a failure.
  if (std::llabs(ahead) > kClockWarnSeconds) {
    f.level = Level::kFail;
    f.detail += ": sign-in expiry goes wrong; set the clock right";
  } else if (std::llabs(ahead) > kClockOkSeconds) {
    f.level = Level::kWarn;
  }
  return f;
}

// The address in `text` as compared between the issuer file and the
// address in force: trimmed, without trailing slashes.
std::string_view Comparable(std::string_view text) {
  // The result is a view into the caller's text, which must outlive it. Upper and lower case still
  // count as different.
  text = TrimSpace(text);
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return text;
}

// Judges the stored files alone, without a request. Once the credentials are loaded the level can
// only rise from ok to warn, so the later checks may run in any order without hiding an earlier
// warning.
Finding SignIn(const GlobalOptions& opts) {
  auto path = auth::CredentialsPath();
  if (!path) {
    return {Level::kWarn, "sign-in", "no place for it: " + path.error().message(), {}};
  }
  Finding f{Level::kOk, "sign-in", "", {{"file", *path}}};
  auto creds = auth::LoadCredentials();
  if (!creds) {
    // No file is the normal state before the first login, hence a warning; a file that is there
    // but cannot be loaded is a failure.
    if (creds.error().IsNotExist()) {
      f.level = Level::kWarn;
      f.detail = Format("none stored (%s): \"tarnwick login\" signs in", {*path});
      f.facts.push_back({"stored", false});
      return f;
    }
    f.level = Level::kFail;
    f.detail = creds.error().message() + ": \"tarnwick login\" writes it again";
    f.facts.push_back({"stored", false});
    return f;
  }
  std::vector<std::string> parts{*path};
  f.facts.push_back({"stored", true});
  // Where no permissions can be read, the mode is left out and nothing is judged.
  if (auto mode = platform::FilePermissions(*path)) {
    parts.push_back("mode " + Octal(*mode));
    f.facts.push_back({"mode", Octal(*mode)});
    // 077 masks the group and other bits: 0640 leaves 040 and warns, 0600 leaves 0.
    if ((*mode & 077) != 0) {
      f.level = Level::kWarn;
      parts.back() += " (others may read it; 0600 keeps it yours)";
    }
  }
  const auth::Credentials& c = *creds;
  // A token of nothing but white space counts as absent, here and for the refresh token.
  bool has_access = !TrimSpace(c.AccessToken).empty();
  bool has_refresh = !TrimSpace(c.RefreshToken).empty();
  parts.push_back(has_access
                      ? Format("access token present (%d characters)", {c.AccessToken.size()})
                      : "no access token");
  f.facts.push_back({"access_token_present", has_access});
  // Only the length is given, never the token. It is the stored size before trimming, so a blank
  // token can be absent and still have a length above 0.
  f.facts.push_back({"access_token_length", static_cast<std::int64_t>(c.AccessToken.size())});
  // Credentials without an expiry get neither the text nor the expires_at fact.
  if (!c.ExpiresAt.IsZero()) {
    std::int64_t left = c.ExpiresAt.unix_seconds() - Time::Now().unix_seconds();
    parts.push_back(Format("expires %s (%s)", {FormatRFC3339(c.ExpiresAt), Relative(left)}));
    f.facts.push_back({"expires_at", FormatRFC3339(c.ExpiresAt)});
    // Uses the same leeway as `auth status`, so a sign-in about to expire is treated like an
    // expired one. With a refresh token there is no warning, since the sign-in can be renewed.
    if (left <= auth::kRefreshLeewaySeconds && !has_refresh) {
      f.level = Level::kWarn;
      parts.back() += ", expired and no refresh token: \"tarnwick login\" signs in again";
    }
  }
  parts.push_back(has_refresh ? "refresh token present" : "no refresh token");
  f.facts.push_back({"refresh_token_present", has_refresh});
  // The file beside it that names the service that issued the sign-in, where
  // this version's sign-in writes one.
  std::string issuer_path = platform::JoinPath({platform::DirName(*path), "credentials.issuer"});
  // The issuer file is optional: when it cannot be read, the comparison is skipped without a
  // warning.
  if (auto issuer = platform::ReadFile(issuer_path, 4096)) {
    std::string shown = client::RedactURL(TrimSpace(*issuer));
    parts.push_back("issued by " + shown);
    f.facts.push_back({"issuer", shown});
    // Compares the text as stored, not the redacted form that is shown; otherwise a difference
    // hidden by redaction would be missed.
    if (Comparable(*issuer) != Comparable(opts.APIURL)) {
      f.level = Level::kWarn;
      parts.back() += ", not the service in force: \"tarnwick login\" signs in there";
    }
  }
  // Needs no text of its own, as "no access token" is already among the parts.
  if (!has_access) {
    f.level = Level::kWarn;
  }
  f.detail = Join(parts, ", ");
  return f;
}

bool Exists(const std::string& path) {
  // Any error from StatPath counts as not there, so a path that cannot be examined is reported
  // like a missing one.
  return !path.empty() && platform::StatPath(path).has_value();
}

Finding LabContext() {
  Finding f{Level::kOk, "lab context", "", {}};
  std::vector<std::string> parts;
  auth::InjectedToken token = auth::ResolveInjectedLabToken();
  std::string token_path = auth::InjectedTokenPath();
  std::string meta_path = auth::MetaPath();
  // An empty string in the facts says that the file is absent; the keys are there either way.
  f.facts.push_back({"session_token_file", Exists(token_path) ? token_path : std::string()});
  f.facts.push_back({"meta_file", Exists(meta_path) ? meta_path : std::string()});
  f.facts.push_back({"token_source", token.source});
  f.facts.push_back({"token_length", static_cast<std::int64_t>(token.token.size())});
  if (token.source == "env") {
    parts.push_back(
        Format("lab token from LAB_SESSION_TOKEN (%d characters)", {token.token.size()}));
  } else if (token.source == "file") {
    parts.push_back(Format("lab token from session.token (%d characters)", {token.token.size()}));
  } else {
    parts.push_back("no lab token");
  }
  auto id = auth::ResolveLabSessionIDFromMeta();
  f.facts.push_back({"session_id_present", id.has_value()});
  if (id) {
    parts.push_back("session id present in meta.json");
  } else if (id.error().IsNotExist()) {
    // Sets no level yet: whether a missing meta.json matters depends on the token, which is
    // weighed below.
    parts.push_back("no meta.json");
  } else {
    parts.push_back("meta.json: " + id.error().message());
    f.level = Level::kFail;
  }
  // Token and session id belong together. Both absent is only a warning, as on a machine where no
  // lab was started; just one of them is a failure. A meta.json that is there but unusable has
  // already set kFail, so it skips the first branch and stays a failure.
  if (!id && token.token.empty() && f.level == Level::kOk) {
    f.level = Level::kWarn;
    parts.push_back("\"tarnwick start LAB\" makes one, or this is not the lab machine");
  } else if (!id || token.token.empty()) {
    f.level = Level::kFail;
  }
  if (Exists(token_path) || Exists(meta_path)) {
    parts.push_back("in " + auth::labBaseDir());
  }
  f.detail = Join(parts, ", ");
  return f;
}

Finding Shell(const Context& ctx) {
  const platform::ScriptShell& shell = platform::ScriptShellFor(platform::kRuntimeOS);
  const std::string name(shell.program);
  auto path = platform::FindOnSearchPath(name);
  if (!path) {
    // A failure and not a warning, because without the shell no check can run.
    return {Level::kFail,
            "shell",
            name + " is not on the search path: checks cannot run",
            {{"shell", name}, {"path", std::string()}}};
  }
  Finding f{Level::kOk, "shell", name + " at " + *path, {{"shell", name}, {"path", *path}}};
  // A shell without a probe command is judged by its presence alone.
  if (shell.probe.empty()) {
    return f;
  }
  // A time limit of its own, within the caller's context, so that a slow shell does not use up the
  // whole run.
  Context limited = ctx.WithTimeout(kShellTimeout);
  platform::CapturedRun run = platform::RunCaptured(shell.ProbeCommand(), limited);
  std::vector<std::string> lines;
  for (std::string_view line : Split(run.output, '\n')) {
    if (!TrimSpace(line).empty()) {
      lines.emplace_back(TrimSpace(line));
    }
  }
  // The first two lines that are not blank are taken as version and execution policy, so both must
  // be there before they are indexed below. The shell itself was found, which is why this only
  // warns.
  if (run.exit_code != 0 || lines.size() < 2) {
    f.level = Level::kWarn;
    f.detail += run.timed_out ? ", did not tell its version in time" : ", did not tell its version";
    return f;
  }
  f.detail += ", version " + lines[0] + ", execution policy " + lines[1] +
              " (checks run with -ExecutionPolicy Bypass)";
  f.facts.push_back({"version", lines[0]});
  f.facts.push_back({"execution_policy", lines[1]});
  return f;
}

// One line a finding. The details hold paths, addresses and error texts
// from the environment, which may hold any byte: control characters, line
// breaks and bytes that are not UTF-8 are shown as escapes wherever the
// report goes, so that a report pasted from a file or a pipe shows what a
// terminal shows, one line a finding.
void WriteReport(Writer& out, const std::vector<Finding>& findings) {
  // One colour for each Level, in the order of the enum; a new level needs an entry here.
  static constexpr Colour kColours[] = {Colour::kGreen, Colour::kYellow, Colour::kRed};
  Painter paint(out);
  for (const Finding& f : findings) {
    std::string_view word = LevelWord(f.level);
    paint.Write(kColours[static_cast<int>(f.level)], word);
    // Pads the level word to five columns, so "ok" gets three spaces and "warn" one. A word longer
    // than five characters would make the unsigned count wrap round.
    out.Write(std::string(5 - word.size(), ' ') + SafeLine(f.name) + ": " + SafeLine(f.detail) +
              "\n");
  }
}

// The details go in as they are, without SafeLine: escaping is left to the encoder. The outer
// "status" is the worst level, the one that also decides the exit code.
std::string EncodeFindings(const std::vector<Finding>& findings, Level worst,
                           json::Encoder::Style style) {
  json::Encoder enc(style);
  enc.BeginObject().Key("status").String(LevelWord(worst)).Key("checks").BeginArray();
  for (const Finding& f : findings) {
    enc.BeginObject();
    enc.Key("name").String(f.name).Key("status").String(LevelWord(f.level));
    enc.Key("detail").String(f.detail).Key("facts").BeginObject();
    for (const Fact& fact : f.facts) {
      enc.Key(fact.key);
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The last branch takes every type not named before it, so a new alternative in
            // FactValue needs a branch of its own unless Int accepts it.
            if constexpr (std::is_same_v<V, std::string>) {
              enc.String(v);
            } else if constexpr (std::is_same_v<V, bool>) {
              enc.Bool(v);
            } else {
              enc.Int(v);
            }
          },
          fact.value);
    }
    enc.EndObject().EndObject();
  }
  enc.EndArray().EndObject();
  return enc.Take();
}

}  // namespace

void DefineDoctorOptions(OptionSet& set) {
  // Constructing OutputFlags is what defines the options on `set`; the object itself is not needed
  // afterwards.
  [[maybe_unused]] OutputFlags output(set);
}

// Gathers all findings first and prints them at the end, so one failing fact does not keep the
// others from being reported. Only an option error ends the command early.
CommandResult RunDoctor(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut) {
  OptionSet flags("doctor", errOut);
  OutputFlags output(flags);
  TW_EXIT_IF_ENDED(OrExit(kExitFailure, flags.Parse(args)));

  std::vector<Finding> findings{Version(), System()};
  client::ClientOptions options;
  options.insecure = opts.Insecure;
  options.timeout = kProbeTimeout;
  // A single request serves four findings: proxy, certificates, service and clock. They are left
  // out when there is no probe, and Address then carries the error.
  auto probe = client::ProbeService(ctx, opts.APIURL, "/me", options);
  findings.push_back(Address(opts, probe));
  if (probe) {
    findings.push_back(Proxy(*probe));
    findings.push_back(Certificates(opts, *probe));
    findings.push_back(Service(opts, *probe));
    findings.push_back(Clock(*probe));
  }
  // These three look at this machine only and are added whether or not the service could be
  // probed.
  findings.push_back(SignIn(opts));
  findings.push_back(LabContext());
  findings.push_back(Shell(ctx));

  Level worst = Level::kOk;
  for (const Finding& f : findings) {
    worst = std::max(worst, f.level);
  }
  OutputFormat format = output.Format();
  if (format == OutputFormat::kReport) {
    WriteReport(out, findings);
  } else {
    printJSON(out, EncodeFindings(findings, worst, JSONStyle(format)));
  }
  // Warnings still exit with 0. No error is attached even on failure, since the report has already
  // told what is wrong.
  return {
      .code = worst == Level::kFail ? kExitFailure : kExitOK, .error = std::nullopt, .hints = {}};
}

}  // namespace tarnwick::app
