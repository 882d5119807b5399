#include "app/hints.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "app/colour.h"
#include "app/commands.h"
#include "app/start.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/failures.h"
#include "base/format.h"
#include "base/text.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client/transport.h"
#include "client/url.h"

namespace tarnwick::app {
namespace {

using Hint = std::optional<std::string>;

// "(from --api-url)" and the like, with the proxy when one was used.
std::string Origin(const HintSetting& s, std::string_view proxy = {}) {
  std::string from;
  switch (s.source) {
    case AddressSource::kFlag:
      from = "--api-url";
      break;
    case AddressSource::kEnvironment:
      from = "LAB_API_URL";
      break;
    case AddressSource::kDefault:
      from = "the built-in default";
      break;
  }
  if (!proxy.empty()) {
    from += ", through the proxy " + std::string(proxy);
  }
  return "(from " + from + ")";
}

// The address in force with its password masked.
std::string Shown(const HintSetting& s) {
  return client::RedactURL(TrimSpace(s.api_url));
}

// The shown address with `scheme` in place of its own.
std::string WithScheme(const HintSetting& s, std::string_view scheme) {
  std::string shown = Shown(s);
  std::size_t colon = shown.find("://");
  return std::string(scheme) + (colon == std::string::npos ? "://" + shown : shown.substr(colon));
}

// The lower-case scheme of the address in force, or "".
std::string Scheme(const HintSetting& s) {
  auto parts = client::ParseURL(TrimSpace(s.api_url));
  return parts ? parts->scheme : std::string();
}

// The commands that authenticate with the lab token, not the sign-in.
bool UsesLabToken(const HintSetting& s) {
  return s.command == "check" || s.command == "submit";
}

// The one of `words` closest to `typed`, when close enough to be a slip of the
// keyboard: at most two edits, and fewer than `typed` has characters.
const std::string* Nearest(std::string_view typed, const std::vector<std::string>& words) {
  const std::string* best = nullptr;
  std::size_t best_distance = 3;
  for (const std::string& w : words) {
    std::size_t distance = EditDistance(typed, w);
    if (distance < best_distance && distance < typed.size()) {
      best = &w;
      best_distance = distance;
    }
  }
  return best;
}

Hint UnknownCommandHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<UnknownCommand>();
  if (d == nullptr) {
    return std::nullopt;
  }
  const std::string* best = Nearest(d->word, d->commands);
  if (best == nullptr) {
    return std::string("\"tarnwick help\" lists every command");
  }
  if (!d->lead.empty()) {
    return "did you mean \"" + d->lead + " " + *best + "\"?";
  }
  return "did you mean \"" + *best + "\"?";
}

Hint NoCommandHint(const Error& err, const HintSetting&) {
  if (err.Find<NoCommandWord>() == nullptr) {
    return std::nullopt;
  }
  return std::string("\"tarnwick help\" lists every command");
}

Hint AddressHint(const Error& err, const HintSetting& s) {
  if (err.Find<client::UnusableAddress>() == nullptr) {
    return std::nullopt;
  }
  std::string shown = Shown(s);
  if (shown.find("://") == std::string::npos) {
    return Format("the address %q %s has no scheme: write it as %s or %s",
                  {shown, Origin(s), "http://" + shown, "https://" + shown});
  }
  return Format("the address %q %s must be an http:// or https:// URL with a host",
                {shown, Origin(s)});
}

Hint TransportHint(const Error& err, const HintSetting& s) {
  const auto* d = err.Find<client::ExchangeFailed>();
  if (d == nullptr) {
    return std::nullopt;
  }
  const std::string scheme = Scheme(s);
  switch (d->fault) {
    case client::TransportFault::kUnreachable:
      return "could not reach the service at " + Shown(s) + " " + Origin(s, d->proxy) +
             ": check the address and that the service is running";
    case client::TransportFault::kTlsHandshake:
      if (scheme != "https") {
        return std::nullopt;
      }
      return "the TLS handshake with " + Shown(s) + " failed " + Origin(s) +
             ": if the service speaks plain HTTP, use " + WithScheme(s, "http");
    case client::TransportFault::kNotHttp:
      if (scheme != "http") {
        return std::nullopt;
      }
      return "the service at " + Shown(s) + " did not answer in plain HTTP " + Origin(s) +
             ": if it speaks HTTPS, use " + WithScheme(s, "https");
    case client::TransportFault::kCertificate:
      return "the certificate of " + Shown(s) + " is not trusted here: tarnwick trusts " +
             std::string(client::TrustedCertificatesSource());
    case client::TransportFault::kOther:
      break;
  }
  return std::nullopt;
}

Hint DamagedFileHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<auth::DamagedFile>();
  if (d == nullptr) {
    return std::nullopt;
  }
  if (d->kind == auth::DamagedFile::Kind::kCredentials) {
    return "the stored sign-in " + d->path +
           " cannot be used: run \"tarnwick login\" to write it again";
  }
  return "the lab context file " + d->path +
         " cannot be used: run \"tarnwick start LAB\" to write it again";
}

Hint NoLabSessionHint(const Error& err, const HintSetting&) {
  if (err.Find<auth::NoLabSession>() == nullptr) {
    return std::nullopt;
  }
  return std::string(
      "no lab session on this machine: run \"tarnwick start LAB\" first, or run this on the lab "
      "machine");
}

Hint OtherServiceHint(const Error& err, const HintSetting& s) {
  if (err.Find<auth::SignInOfAnotherService>() == nullptr) {
    return std::nullopt;
  }
  return "the stored sign-in belongs to another service: use the address you signed in with, "
         "or run \"tarnwick login\" to sign in at " +
         Shown(s) + " " + Origin(s);
}

Hint SignInHint(const Error& err, const HintSetting&) {
  if (err.Find<auth::SignInNeeded>() == nullptr) {
    return std::nullopt;
  }
  return std::string("not signed in, or the sign-in has expired: run \"tarnwick login\"");
}

Hint RefusedHint(const Error& err, const HintSetting& s) {
  const client::APIError* d = client::FindAPIError(err);
  if (d == nullptr || (d->StatusCode != 401 && d->Code != "invalid_grant")) {
    return std::nullopt;
  }
  if (UsesLabToken(s)) {
    return std::string(
        "the service refused the lab session: run \"tarnwick start LAB\" for a new one");
  }
  return std::string("the service refused the sign-in: run \"tarnwick login\"");
}

Hint TaskCodesHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<UnknownTaskCodes>();
  if (d == nullptr) {
    return std::nullopt;
  }
  if (d->known.empty()) {
    return std::string("this lab session has no tasks");
  }
  return "the task codes of this lab session are: " + Join(d->known, ", ");
}

// The learner's slips: options in the wrong place or misspelt, lab names and
// modes. The hints below give the command to type instead, built from the
// words as typed.

using Entries = std::vector<OptionSet::Entry>;

// `word` as a shell takes it back: in single quotes when it holds anything
// but letters, digits and -_.,:/=@+%.
std::string ShellWord(std::string_view word) {
  constexpr std::string_view kPlain = "-_.,:/=@+%";
  bool plain = !word.empty();
  for (char c : word) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    plain = plain && (letter || kPlain.find(c) != std::string_view::npos);
  }
  if (plain) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// An option word split as the parser reads it.
struct OptionWord {
  std::string hyphens;               // "-" or "--"
  std::string name;                  // without the hyphens and "=value"
  std::optional<std::string> value;  // after "=", when given so
};

// `word` as an option word, or nullopt for a positional word and "--".
std::optional<OptionWord> ReadOptionWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word == "--") {
    return std::nullopt;
  }
  const std::size_t hyphens = word[1] == '-' ? 2 : 1;
  std::string_view rest = word.substr(hyphens);
  OptionWord o{std::string(word.substr(0, hyphens)), {}, std::nullopt};
  if (auto eq = rest.find('='); eq != std::string_view::npos) {
    o.value = std::string(rest.substr(eq + 1));
    rest = rest.substr(0, eq);
  }
  o.name = std::string(rest);
  return o;
}

const OptionSet::Entry* FindEntry(const Entries& entries, std::string_view name) {
  for (const OptionSet::Entry& e : entries) {
    if (e.name == name) {
      return &e;
    }
  }
  return nullptr;
}

Entries EntriesOf(void (*define)(OptionSet& set)) {
  if (define == nullptr) {
    return {};
  }
  StringWriter unused;
  OptionSet set("", unused);
  define(set);
  return set.Entries();
}

// `words` with the value of every --api-url among them masked, as errors show
// addresses.
std::vector<std::string> Masked(std::vector<std::string> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto o = ReadOptionWord(words[i]);
    if (!o || o->name != "api-url") {
      continue;
    }
    if (o->value) {
      words[i] = o->hyphens + o->name + "=" + client::RedactURL(*o->value);
    } else if (i + 1 < words.size()) {
      words[i + 1] = client::RedactURL(words[i + 1]);
      ++i;
    }
  }
  return words;
}

// "tarnwick" and `words`, each quoted for the shell where it must be.
std::string Typed(const std::vector<std::string>& words) {
  std::string line = "tarnwick";
  for (const std::string& w : Masked(words)) {
    line += " " + ShellWord(w);
  }
  return line;
}

// The global options in force as they would be typed again: the address only
// when --api-url gave it.
std::vector<std::string> GlobalWords(const HintSetting& s) {
  std::vector<std::string> words;
  if (s.source == AddressSource::kFlag) {
    words.insert(words.end(), {"--api-url", std::string(TrimSpace(s.api_url))});
  }
  if (s.insecure) {
    words.emplace_back("--insecure");
  }
  return words;
}

// Words sorted as a command line wants them: those of the global options, those
// of the command's own options, and the rest in their order. A text option
// written without "=" keeps the word after it.
struct SortedWords {
  std::vector<std::string> global;
  std::vector<std::string> own;
  std::vector<std::string> rest;
  bool unknown = false;  // a word looked like an option of neither
};

// Sorts `words`; with `stop` set, everything from the first positional word on
// is left in the rest, as a parse leaves it.
SortedWords SortWords(const std::vector<std::string>& words, const Entries& own,
                      const Entries& global, bool stop) {
  SortedWords sorted;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto o = ReadOptionWord(words[i]);
    if (!o) {
      if (stop || words[i] == "--") {
        sorted.rest.insert(sorted.rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                           words.end());
        break;
      }
      sorted.rest.push_back(words[i]);
      continue;
    }
    const OptionSet::Entry* e = FindEntry(own, o->name);
    std::vector<std::string>* into = &sorted.own;
    if (e == nullptr) {
      e = FindEntry(global, o->name);
      into = &sorted.global;
    }
    if (e == nullptr) {
      sorted.unknown = true;
      sorted.rest.push_back(words[i]);
      continue;
    }
    into->push_back(words[i]);
    if (e->takes_value && !o->value && i + 1 < words.size()) {
      into->push_back(words[++i]);
    }
  }
  return sorted;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// The whole command line of a slip with `words` in place of the failed set's.
std::string Retyped(const OptionSlip& slip, const HintSetting& s,
                    const std::vector<std::string>& words) {
  if (slip.command.empty()) {
    return Typed(words);
  }
  return Typed(Concat({GlobalWords(s), {slip.command}, words}));
}

// A command's option written before the command word: the command line with
// it (and its value) moved after the word, when the first command word that
// follows names a command that has it.
Hint CommandOptionFirst(const OptionMistake& m, const OptionSlip& slip) {
  const auto at = [&](std::size_t k) {
    return slip.words.begin() + static_cast<std::ptrdiff_t>(k);
  };
  for (std::size_t i = m.word + 1; i < slip.words.size(); ++i) {
    for (const Command& c : kCommands) {
      if (c.word != slip.words[i] || !c.subcommand.empty()) {
        continue;
      }
      const Entries own = EntriesOf(c.options);
      const OptionSet::Entry* e = FindEntry(own, m.name);
      if (e == nullptr) {
        return std::nullopt;
      }
      std::size_t end = m.word + 1;
      const auto typed = ReadOptionWord(slip.words[m.word]);
      if (e->takes_value && typed && !typed->value && end < i) {
        ++end;
      }
      std::vector<std::string> words(slip.words.begin(), at(m.word));
      words.insert(words.end(), at(end), at(i + 1));
      words.insert(words.end(), at(m.word), at(end));
      words.insert(words.end(), at(i + 1), slip.words.end());
      return Format("--%s is an option of %s: it goes after the command word, %q",
                    {m.name, c.word, Typed(words)});
    }
  }
  return std::nullopt;
}

Hint UnknownOptionHint(const OptionMistake& m, const OptionSlip& slip, const HintSetting& s) {
  const Entries global = EntriesOf(s.global_options);
  const bool in_command = !slip.command.empty();
  if (in_command && FindEntry(global, m.name) != nullptr) {
    SortedWords sorted = SortWords(slip.words, slip.options, global, true);
    return Format(
        "--%s is a global option: it goes before the command word, %q",
        {m.name,
         Typed(Concat({GlobalWords(s), sorted.global, {slip.command}, sorted.own, sorted.rest}))});
  }
  if (!in_command) {
    if (Hint moved = CommandOptionFirst(m, slip)) {
      return moved;
    }
  }
  std::vector<std::string> names;
  for (const OptionSet::Entry& e : slip.options) {
    names.push_back(e.name);
  }
  names.emplace_back("help");
  const std::string* near = Nearest(m.name, names);
  if (auto typed = ReadOptionWord(slip.words[m.word]); near != nullptr && typed) {
    std::vector<std::string> words = slip.words;
    words[m.word] = typed->hyphens + *near + (typed->value ? "=" + *typed->value : "");
    return Format("did you mean %q?", {Retyped(slip, s, words)});
  }
  if (!in_command) {
    return Format("there is no global option --%s: %q lists them", {m.name, "tarnwick help"});
  }
  if (slip.options.empty()) {
    return Format("%q takes no options", {"tarnwick " + slip.command});
  }
  return Format("%s has no option --%s: %q lists its options",
                {slip.command, m.name, "tarnwick help " + slip.command});
}

Hint OptionSlipHint(const Error& err, const HintSetting& s) {
  const auto* m = err.Find<OptionMistake>();
  const auto* slip = err.Find<OptionSlip>();
  if (m == nullptr || slip == nullptr || m->word >= slip->words.size()) {
    return std::nullopt;
  }
  const std::string option = "--" + m->name;
  switch (m->kind) {
    case OptionMistake::Kind::kUnknown:
      return UnknownOptionHint(*m, *slip, s);
    case OptionMistake::Kind::kNoValue: {
      const OptionSet::Entry* e = FindEntry(slip->options, m->name);
      std::vector<std::string> words = slip->words;
      words.push_back(e != nullptr && !e->hint.name.empty() ? e->hint.name : "VALUE");
      return Format("%s takes a value after it, as in %q", {option, Retyped(*slip, s, words)});
    }
    case OptionMistake::Kind::kBadBool:
      return Format("%s is on or off: write it alone to turn it on, or %s=false to turn it off",
                    {option, option});
    case OptionMistake::Kind::kSyntax: {
      std::string_view name = m->name;
      while (!name.empty() && (name.front() == '-' || name.front() == '=')) {
        name.remove_prefix(1);
      }
      if (name.empty()) {
        return std::nullopt;
      }
      return Format("an option starts with one or two hyphens, such as --%s", {name});
    }
    case OptionMistake::Kind::kBadValue:
      break;
  }
  return std::nullopt;
}

// `slug` written as the course writes lab names: lower case, its words joined
// by one hyphen.
std::string AsLabName(std::string_view slug) {
  std::string name;
  bool gap = false;
  for (char c : slug) {
    if (c == ' ' || c == '\t' || c == '_' || c == '-') {
      gap = !name.empty();
      continue;
    }
    if (gap) {
      name += '-';
      gap = false;
    }
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

Hint LabNotFoundHint(const Error& err, const HintSetting& s) {
  const client::APIError* api = client::FindAPIError(err);
  const auto* sent = err.Find<StartSent>();
  if (api == nullptr || sent == nullptr || api->Code != "lab_not_found") {
    return std::nullopt;
  }
  const SortedWords sorted = SortWords(sent->positional, EntriesOf(&DefineStartOptions),
                                       EntriesOf(s.global_options), false);
  const std::string name = AsLabName(Join(sorted.rest, " "));
  if (!sorted.unknown && !name.empty() && (!sorted.global.empty() || !sorted.own.empty())) {
    return Format(
        "the lab name sent was %q: options go before the lab name, as in %q",
        {sent->lab_slug,
         Typed(Concat(
             {GlobalWords(s), sorted.global, {"start"}, sent->options, sorted.own, {name}}))});
  }
  if (sorted.unknown) {
    return Format("the lab name sent was %q: options go before the lab name, and %q lists them",
                  {sent->lab_slug, "tarnwick help start"});
  }
  if (sent->lab_slug.empty()) {
    return Format("no lab has the id %q: use the id that the course gives, or the lab's name",
                  {sent->lab_id});
  }
  std::string text = Format(
      "no lab is named %q: a lab name is lower case, its words joined by hyphens, as the course "
      "shows it",
      {sent->lab_slug});
  if (name != sent->lab_slug && !name.empty()) {
    text += Format(" (%q)", {Typed(Concat({GlobalWords(s), {"start"}, sent->options, {name}}))});
  }
  return text;
}

Hint InvalidModeHint(const Error& err, const HintSetting& s) {
  const client::APIError* api = client::FindAPIError(err);
  const auto* sent = err.Find<StartSent>();
  if (api == nullptr || sent == nullptr || api->Code != "invalid_mode") {
    return std::nullopt;
  }
  const std::vector<std::string> modes(kLabModes.begin(), kLabModes.end());
  const std::string* near = Nearest(AsciiLower(sent->mode), modes);
  if (near == nullptr) {
    return Format("there is no mode %q: the modes are %s",
                  {sent->mode, "\"" + Join(modes, "\" and \"") + "\""});
  }
  std::vector<std::string> options = sent->options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    auto o = ReadOptionWord(options[i]);
    if (o && o->name == "mode") {
      if (o->value) {
        options[i] = o->hyphens + o->name + "=" + *near;
      } else if (i + 1 < options.size()) {
        options[++i] = *near;
      }
    }
  }
  return Format(
      "there is no mode %q: did you mean %q?",
      {sent->mode, Typed(Concat({GlobalWords(s), {"start"}, options, sent->positional}))});
}

// The hints, most specific first: the first that has something to say for
// an error is shown. A new failure gets its typed detail where it arises and
// its row here.
constexpr std::array kHints = {
    &UnknownCommandHint, &AddressHint, &TransportHint, &DamagedFileHint, &NoLabSessionHint,
    &OtherServiceHint,   &SignInHint,  &RefusedHint,   &TaskCodesHint,
};

// The slips of a learner's typing (a missing command word, options, lab names
// and modes), after the failures above.
constexpr std::array kSlipHints = {
    &NoCommandHint,
    &OptionSlipHint,
    &LabNotFoundHint,
    &InvalidModeHint,
};

}  // namespace

std::optional<std::string> HintFor(const Error& err, const HintSetting& setting) {
  for (auto hint : kHints) {
    if (auto text = hint(err, setting)) {
      return text;
    }
  }
  for (auto hint : kSlipHints) {
    if (auto text = hint(err, setting)) {
      return text;
    }
  }
  return std::nullopt;
}

void WriteHint(Writer& errOut, const Error& err, const HintSetting& setting) {
  if (auto text = HintFor(err, setting)) {
    Painter(errOut).Write(Colour::kDim, "hint: " + *text + "\n");
  }
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows i-2, i-1 and i of the table of distances between prefixes.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    prev[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace tarnwick::app
