/*
 * Turns the error of a failed command into at most one line of advice. HintFor walks two tables of
 * functions in order; each function looks in the error for the typed detail it knows, returns
 * nullopt when it has nothing to say, and the first text found wins, so table order decides
 * between functions that look for the same detail. WriteHint prints that text. The functions for
 * typing slips go further: they sort the words as typed into global options, the command's own
 * options and the rest, then put together a corrected command line that is masked and quoted for
 * the shell. Misspelt words are matched through EditDistance.
 */
#include "app/hints.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <initializer_list>

#include "app/colour.h"
#include "app/commands.h"
#include "app/start.h"
#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/device_flow.h"
#include "auth/failures.h"
#include "base/format.h"
#include "base/text.h"
#include "base/time.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client/proxy.h"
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
  // The proxy is joined to the source inside the same brackets, as in "(from --api-url, through
  // the proxy P)".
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
  // An address that cannot be parsed gives "", which equals neither "http" nor "https", so
  // TransportHint then offers no change of scheme.
  return parts ? parts->scheme : std::string();
}

// The commands that authenticate with the lab token, not the sign-in.
bool UsesLabToken(const HintSetting& s) {
  // RefusedHint asks this to choose between advising a new lab session and a new sign-in.
  return s.command == "check" || s.command == "submit";
}

// The one of `words` closest to `typed`, when close enough to be a slip of the
// keyboard: at most two edits, and fewer than `typed` has characters.
const std::string* Nearest(std::string_view typed, const std::vector<std::string>& words) {
  // The result points into `words`, so the caller must keep that vector alive and unchanged while
  // using it. Null means that nothing was close enough.
  const std::string* best = nullptr;
  // Starting at 3 with a strict comparison lets through distances of 0 to 2, and on a tie the
  // earlier word stays.
  std::size_t best_distance = 3;
  for (const std::string& w : words) {
    std::size_t distance = EditDistance(typed, w);
    // The second test stops short input from matching nearly anything: a two-letter word may be
    // one edit away but not two, since two edits could replace it whole.
    if (distance < best_distance && distance < typed.size()) {
      best = &w;
      best_distance = distance;
    }
  }
  return best;
}

// Suggests the nearest of the commands carried in the error, and falls back to the help command
// when none is near. A non-empty lead is put before the suggested word, so that the suggestion can
// be typed as a whole.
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

// Comes after MisspeltAddressHint in the table, so it speaks only for unusable addresses whose
// scheme could not be corrected. It tells a missing scheme from the other faults, because for the
// former it can show both complete forms.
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

// Comes after ProxyHint, which has already answered for an unreachable proxy whose source is
// known. The proxy is therefore named here only when its source is empty.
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
      // The mirror of the handshake case: HTTPS is proposed only when the address in force says
      // http.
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
  // The kind picks the command that writes the damaged file again: login for the stored
  // credentials, start for any other kind.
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

// The general wording for a needed sign-in. SignInStateHint stands before it in the table and
// answers when the reason is known, so this one is left with the unknown reason.
Hint SignInHint(const Error& err, const HintSetting&) {
  if (err.Find<auth::SignInNeeded>() == nullptr) {
    return std::nullopt;
  }
  return std::string("not signed in, or the sign-in has expired: run \"tarnwick login\"");
}

Hint RefusedHint(const Error& err, const HintSetting& s) {
  const client::APIError* d = client::FindAPIError(err);
  // Either sign is enough: a status of 401, or the code "invalid_grant" whatever the status.
  if (d == nullptr || (d->StatusCode != 401 && d->Code != "invalid_grant")) {
    return std::nullopt;
  }
  // The two kinds of credentials are renewed by different commands, so the advice depends on which
  // of them the failed command used.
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
  // Handled apart, since joining no codes would end the sentence in an empty list.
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
  // An empty word is not plain and comes out as '', because without the quotes the shell would
  // drop it and shift the words after it.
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
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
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
  // A lone "-" is too short to be an option and so counts as positional.
  if (word.size() < 2 || word[0] != '-' || word == "--") {
    return std::nullopt;
  }
  // At most two hyphens are taken off. A third stays in the name, so "---x" has the name "-x" and
  // matches no option called "x".
  const std::size_t hyphens = word[1] == '-' ? 2 : 1;
  std::string_view rest = word.substr(hyphens);
  OptionWord o{std::string(word.substr(0, hyphens)), {}, std::nullopt};
  // The split is at the first "=", so "--a=b=c" has the name "a" and the value "b=c". "--a=" has
  // an empty value, which differs from having none: the next word is then not taken as its value.
  if (auto eq = rest.find('='); eq != std::string_view::npos) {
    o.value = std::string(rest.substr(eq + 1));
    rest = rest.substr(0, eq);
  }
  o.name = std::string(rest);
  return o;
}

// The pointer is into `entries`, so the caller must hold the list in a variable for as long as the
// entry is used.
const OptionSet::Entry* FindEntry(const Entries& entries, std::string_view name) {
  for (const OptionSet::Entry& e : entries) {
    if (e.name == name) {
      return &e;
    }
  }
  return nullptr;
}

// Learns a command's options by running its definition on a throwaway set and reading back the
// entries. Nothing is parsed, and the writer is there only because the set needs one. A null
// definition gives an empty list.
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
    // Both ways of writing the value are covered, "--api-url=ADDRESS" and "--api-url ADDRESS". An
    // --api-url that is the last word has no value to mask.
    if (o->value) {
      words[i] = o->hyphens + o->name + "=" + client::RedactURL(*o->value);
    } else if (i + 1 < words.size()) {
      words[i + 1] = client::RedactURL(words[i + 1]);
      // Steps over the value just masked, so that it is not read as an option itself.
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
  // An address from the environment or the default will be in force again when the line is
  // retyped, so repeating it would only lengthen the suggestion.
  if (s.source == AddressSource::kFlag) {
    // Two push_backs rather than an insert of a list: g++ 12 for arm64 sees a
    // null pointer in the list's moves that is not there.
    words.emplace_back("--api-url");
    words.emplace_back(TrimSpace(s.api_url));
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
  // With `stop` false, a value option --mode of the command and a global switch --insecure, the
  // words "lab1 --mode m --insecure" give own "--mode m", global "--insecure" and rest "lab1".
  SortedWords sorted;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto o = ReadOptionWord(words[i]);
    if (!o) {
      // "--" ends the options even when `stop` is false. It stays in the rest with all that
      // follows it, so later words with hyphens keep their meaning as plain words.
      if (stop || words[i] == "--") {
        sorted.rest.insert(sorted.rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                           words.end());
        break;
      }
      sorted.rest.push_back(words[i]);
      continue;
    }
    // The command's own options are looked up first, so a name found in both sets counts as the
    // command's.
    const OptionSet::Entry* e = FindEntry(own, o->name);
    std::vector<std::string>* into = &sorted.own;
    if (e == nullptr) {
      e = FindEntry(global, o->name);
      into = &sorted.global;
    }
    // An unknown option stays in its place in the rest. Whether it takes a value cannot be told,
    // so the word after it is sorted on its own, and the flag lets callers avoid building a line
    // from doubtful parts.
    if (e == nullptr) {
      sorted.unknown = true;
      sorted.rest.push_back(words[i]);
      continue;
    }
    into->push_back(words[i]);
    // The next word is taken as the value whatever it looks like, even with a leading hyphen.
    // Advancing the index keeps it from being sorted a second time.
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
  // With no command the failed set was the global one, and its words already hold the whole line,
  // global options included. Adding GlobalWords here would give them twice.
  if (slip.command.empty()) {
    return Typed(words);
  }
  return Typed(Concat({GlobalWords(s), {slip.command}, words}));
}

// A command's option written before the command word: the command line with
// it (and its value) moved after the word, when the first command word that
// follows names a command that has it.
Hint CommandOptionFirst(const OptionMistake& m, const OptionSlip& slip) {
  // Turns an index into slip.words into an iterator, for the slices put together below.
  const auto at = [&](std::size_t k) {
    return slip.words.begin() + static_cast<std::ptrdiff_t>(k);
  };
  for (std::size_t i = m.word + 1; i < slip.words.size(); ++i) {
    for (const Command& c : kCommands) {
      // Entries with a subcommand are passed over, since one word alone does not name them.
      if (c.word != slip.words[i] || !c.subcommand.empty()) {
        continue;
      }
      const Entries own = EntriesOf(c.options);
      const OptionSet::Entry* e = FindEntry(own, m.name);
      // The first command word found decides. If that command lacks the option, the search ends
      // rather than going on to later words, which may be arguments that happen to look like
      // commands.
      if (e == nullptr) {
        return std::nullopt;
      }
      std::size_t end = m.word + 1;
      const auto typed = ReadOptionWord(slip.words[m.word]);
      // The value moves along only when it is a separate word and there is a word between the
      // option and the command word. In "--mode m start lab1" the command is at 2, so `end` goes
      // from 1 to 2 and covers "m".
      if (e->takes_value && typed && !typed->value && end < i) {
        ++end;
      }
      // Four slices in their new order: the words before the option, those from after it up to and
      // including the command word, the option with its value, and the remainder. "--mode m start
      // lab1" becomes "start --mode m lab1".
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

// Tries the explanations from surest to vaguest: a global option after the command word, a
// command's option before it, a misspelt name, and last that there is no such option. The first
// two need an exact name, so a correctly spelt but misplaced option is never reported as a
// misspelling.
Hint UnknownOptionHint(const OptionMistake& m, const OptionSlip& slip, const HintSetting& s) {
  const Entries global = EntriesOf(s.global_options);
  const bool in_command = !slip.command.empty();
  if (in_command && FindEntry(global, m.name) != nullptr) {
    // Sorting stops at the first positional word, so words after it keep their order and stay
    // arguments. Options before it are split, and the global ones move ahead of the command word.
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
  // Added to the set's own names so that a slip such as "--hlep" is recognised too. All names must
  // be in the vector before Nearest runs, because its result points into it.
  names.emplace_back("help");
  const std::string* near = Nearest(m.name, names);
  if (auto typed = ReadOptionWord(slip.words[m.word]); near != nullptr && typed) {
    std::vector<std::string> words = slip.words;
    // Only the name changes; the hyphens and an attached value stay as typed, so "-mdoe=m" becomes
    // "-mode=m". A value in the next word needs no work, since that word is left alone.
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
  // Both details are needed: one says what was wrong, the other holds the words. The bounds check
  // is what lets the functions called from here index slip.words with m->word.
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
      // Completes the line with a placeholder after the last word typed: the value name from the
      // option's own description, or VALUE when there is none.
      words.push_back(e != nullptr && !e->hint.name.empty() ? e->hint.name : "VALUE");
      return Format("%s takes a value after it, as in %q", {option, Retyped(*slip, s, words)});
    }
    case OptionMistake::Kind::kBadBool:
      return Format("%s is on or off: write it alone to turn it on, or %s=false to turn it off",
                    {option, option});
    case OptionMistake::Kind::kSyntax: {
      std::string_view name = m->name;
      // Strips stray hyphens and equals signs from the front to find the name that was meant, so
      // "-mode" gives "mode". If nothing is left there is no example to show and no hint is given.
      while (!name.empty() && (name.front() == '-' || name.front() == '=')) {
        name.remove_prefix(1);
      }
      if (name.empty()) {
        return std::nullopt;
      }
      return Format("an option starts with one or two hyphens, such as --%s", {name});
    }
    case OptionMistake::Kind::kBadValue:
      // A rejected value gets no hint from here; HintFor goes on to the next function.
      break;
  }
  return std::nullopt;
}

// The address `text` with a misspelt scheme put right ("htp://host",
// "http//host", "http:/host" become "http://host"), or "" when its scheme
// is not a slip of the keyboard away from http or https.
std::string CorrectedAddress(std::string_view text) {
  text = TrimSpace(text);
  std::size_t letters = 0;
  // The cast is needed because isalpha is undefined for negative values, which a plain char may
  // hold for bytes outside ASCII.
  while (letters < text.size() && std::isalpha(static_cast<unsigned char>(text[letters])) != 0) {
    ++letters;
  }
  std::size_t rest = letters;
  // A semicolon counts as a separator because it is an easy slip for the colon, so "http;//host"
  // is corrected too.
  while (rest < text.size() && (text[rest] == ':' || text[rest] == '/' || text[rest] == ';')) {
    ++rest;
  }
  if (letters == 0 || rest == letters || rest == text.size()) {
    return "";
  }
  const std::string typed = AsciiLower(text.substr(0, letters));
  const std::string_view separators = text.substr(letters, rest - letters);
  // One edit away at most: "ftp" is a scheme of its own, not a slip.
  std::string_view best;
  std::size_t best_distance = 1;
  for (std::string_view scheme : {"http", "https"}) {
    // On a tie ("htts") the later, https, wins.
    if (std::size_t d = EditDistance(typed, scheme); d <= best_distance) {
      best = scheme;
      best_distance = d;
    }
  }
  const bool exact = best_distance == 0;
  // "host:8080" is no scheme at all: only a known scheme may stand before a
  // lone colon, and "http://" itself is no slip.
  if (best.empty() || (exact && separators == "://") ||
      (!exact && separators.find('/') == std::string_view::npos)) {
    return "";
  }
  return client::RedactURL(std::string(best) + "://" + std::string(text.substr(rest)));
}

// Must run before AddressHint, which looks for the same detail and would answer first with its
// general text.
Hint MisspeltAddressHint(const Error& err, const HintSetting& s) {
  if (err.Find<client::UnusableAddress>() == nullptr) {
    return std::nullopt;
  }
  std::string corrected = CorrectedAddress(s.api_url);
  if (corrected.empty()) {
    return std::nullopt;
  }
  return Format("the address %q %s is not an http:// or https:// URL: did you mean %s?",
                {Shown(s), Origin(s), corrected});
}

// A proxy's name as its source calls it, and what to do about it.
std::string FixTheProxy(std::string_view source) {
  // The system's proxy is not held in a variable that could be unset, so it gets advice of its
  // own.
  if (source == client::kSystemProxySource) {
    return "fix the system's proxy settings, or name this host in NO_PROXY";
  }
  return "fix or unset " + std::string(source);
}

Hint ProxyHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<client::ExchangeFailed>();
  // Without the source there is nothing to tell the user to fix, so an unnamed source is left to
  // TransportHint.
  if (d == nullptr || d->proxy.empty() || d->proxy_source.empty()) {
    return std::nullopt;
  }
  // TLS, certificate and plain-HTTP faults concern the service behind the proxy, and TransportHint
  // explains them. Only the faults where the proxy itself may be to blame are taken here.
  if (d->fault != client::TransportFault::kUnreachable &&
      d->fault != client::TransportFault::kOther) {
    return std::nullopt;
  }
  std::string source = d->proxy_source == client::kSystemProxySource ? "the system's proxy settings"
                                                                     : std::string(d->proxy_source);
  if (d->fault == client::TransportFault::kUnreachable) {
    return "could not reach the proxy " + d->proxy + " (from " + source +
           "), so the service was never asked: " + FixTheProxy(d->proxy_source);
  }
  return "the exchange through the proxy " + d->proxy + " (from " + source +
         ") failed: if the proxy is wrong, " + FixTheProxy(d->proxy_source);
}

Hint WebPageHint(const Error& err, const HintSetting& s) {
  const client::APIError* api = client::FindAPIError(err);
  // Either sign of a web page is enough, the separate detail or the flag on an API error. Standing
  // before NotFoundPathHint, this also answers for a 404 that came as a web page.
  if (err.Find<client::WebPageAnswer>() == nullptr && (api == nullptr || !api->web_page)) {
    return std::nullopt;
  }
  return "this address answered with a web page, not the lab service: " + Shown(s) + " " +
         Origin(s);
}

// The path of the address in force ("/api/v1"), without a trailing "/";
// empty when it has none.
std::string AddressPath(const HintSetting& s) {
  std::string_view shown = TrimSpace(s.api_url);
  std::size_t scheme = shown.find("://");
  if (scheme == std::string_view::npos) {
    return "";
  }
  // The search starts after "://" so that its own slashes are not taken for the path.
  std::size_t slash = shown.find('/', scheme + 3);
  if (slash == std::string_view::npos) {
    return "";
  }
  std::string_view path = shown.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  return std::string(path);
}

Hint NotFoundPathHint(const Error& err, const HintSetting& s) {
  const client::APIError* d = client::FindAPIError(err);
  if (d == nullptr || d->StatusCode != 404 || d->Code != "not_found") {
    return std::nullopt;
  }
  std::string path = AddressPath(s);
  if (path.empty()) {
    return "the service at " + Shown(s) + " " + Origin(s) +
           " does not know this request: check that the address is the lab service's, without "
           "an extra path";
  }
  std::string shown = Shown(s);
  std::string without = shown.substr(0, shown.find(path, shown.find("://") + 3));
  return "the service at " + shown + " " + Origin(s) +
         " does not know this request: the address may carry an extra path (\"" + path +
         "\"); try " + without;
}

Hint SignInStateHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<auth::SignInNeeded>();
  if (d == nullptr) {
    return std::nullopt;
  }
  using Why = auth::SignInNeeded::Why;
  switch (d->why) {
    case Why::kNeverSignedIn:
      return std::string("you have not signed in on this machine yet: run \"tarnwick login\"");
    case Why::kNoAccessToken:
      return std::string("the stored sign-in holds no access token: run \"tarnwick login\"");
    // The one reason with more to work out; its text depends on the expiry time and is built after
    // the switch.
    case Why::kExpired:
      break;
    case Why::kUnknown:
      return std::nullopt;
  }
  if (d->expired_at.IsZero()) {
    return std::string(
        "the stored sign-in has no expiry and nothing to renew it with: run \"tarnwick login\"");
  }
  // A positive difference means that the expiry has passed: 7200 gives "expired 2 hours ago". Zero
  // or less means it still lies ahead, so no span is named.
  std::int64_t ago = Time::Now().unix_seconds() - d->expired_at.unix_seconds();
  std::string when = ago > 0 ? "expired " + SpanInWords(ago) + " ago" : "is about to expire";
  return "your sign-in " + when + " and cannot be renewed: run \"tarnwick login\"";
}

Hint SignInEndedHint(const Error& err, const HintSetting& s) {
  // The detail of a timed-out device login and the service's own "expired_token" code mean the
  // same to the user and share one text.
  if (err.Find<auth::DeviceLoginTimedOut>() != nullptr ||
      client::ErrorCode(err) == "expired_token") {
    return std::string(
        "the code expired before the sign-in was approved: run \"tarnwick login\" again and "
        "approve it in the browser in time");
  }
  if (client::ErrorCode(err) == "access_denied") {
    return std::string(
        "the sign-in was denied in the browser: run \"tarnwick login\" again and approve it");
  }
  const auto* stop = err.Find<client::RequestStop>();
  // A deadline can stop any command, so this text is limited to login, where waiting for the
  // approval in the browser is what used up the time.
  if (s.command == "login" && stop != nullptr && stop->reason == client::StopReason::kDeadline) {
    return std::string(
        "the command's time ran out before the sign-in was approved: run \"tarnwick login\" "
        "again and approve it in the browser sooner");
  }
  return std::nullopt;
}

// `slug` written as the course writes lab names: lower case, its words joined
// by one hyphen.
std::string AsLabName(std::string_view slug) {
  std::string name;
  // A separator is only remembered here and written once a further character arrives. Runs thus
  // shrink to one hyphen and those at either end vanish: " SQL_Basics - 1 " becomes
  // "sql-basics-1".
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
  // Sorting runs past the first positional word on purpose, because an option typed after the lab
  // name was taken as part of the name.
  const SortedWords sorted = SortWords(sent->positional, EntriesOf(&DefineStartOptions),
                                       EntriesOf(s.global_options), false);
  // The words left over are taken as one name with spaces in it. After "start SQL Lab --insecure"
  // they are "SQL" and "Lab", so the name is "sql-lab" and --insecure moves before "start".
  const std::string name = AsLabName(Join(sorted.rest, " "));
  // A full command line is offered only when each option was recognised, a name is left and some
  // option really was misplaced.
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
  // With no name sent, the lookup was by id, so advice on spelling a name would not fit.
  if (sent->lab_slug.empty()) {
    return Format("no lab has the id %q: use the id that the course gives, or the lab's name",
                  {sent->lab_id});
  }
  std::string text = Format(
      "no lab is named %q: a lab name is lower case, its words joined by hyphens, as the course "
      "shows it",
      {sent->lab_slug});
  // A command is added only when the rewritten name differs from the one sent; otherwise it would
  // repeat what has just failed.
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
  // Nearest needs a vector of strings and returns a pointer into it, so this copy has to outlive
  // `near`.
  const std::vector<std::string> modes(kLabModes.begin(), kLabModes.end());
  // Lower-casing first means that a difference in case costs no edits.
  const std::string* near = Nearest(AsciiLower(sent->mode), modes);
  if (near == nullptr) {
    return Format("there is no mode %q: the modes are %s",
                  {sent->mode, "\"" + Join(modes, "\" and \"") + "\""});
  }
  std::vector<std::string> options = sent->options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    auto o = ReadOptionWord(options[i]);
    // Each mode option is corrected, in either form, while the other options stay as typed. In the
    // two-word form the index also steps past the value just replaced.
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

Hint ShellHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<ShellNotStarted>();
  if (d == nullptr) {
    return std::nullopt;
  }
  // An empty location means that the search of PATH failed; otherwise the program was there but
  // did not run. The two call for different repairs, so the hint says which it was.
  std::string where = d->found.empty()
                          ? "it was looked for in the directories of PATH and not found"
                          : "it was found at " + d->found + " but could not be run";
  return "the shell " + d->shell + " could not be started, so no task could run (" + where +
         "): \"tarnwick doctor\" shows what this machine has";
}

Hint TimeoutHint(const Error& err, const HintSetting&) {
  const auto* d = err.Find<ScriptTimedOut>();
  if (d == nullptr) {
    return std::nullopt;
  }
  // Two limits can stop a script. When the whole command ran out of time, checking fewer tasks
  // helps; when the script reached its own limit, that limit is stated instead.
  if (d->command_deadline) {
    return std::string(
        "\"timeout\": the command's overall time ran out before the task ended; \"tarnwick check "
        "--task CODE\" checks fewer tasks at once");
  }
  return Format("\"timeout\": the task's script was stopped at its limit of %d %s",
                {d->seconds, d->seconds == 1 ? "second" : "seconds"});
}

// The hints, most specific first: the first that has something to say for
// an error is shown. A new failure gets its typed detail where it arises and
// its row here.
constexpr std::array kHints = {
    &UnknownCommandHint, &MisspeltAddressHint, &AddressHint,      &ProxyHint,
    &TransportHint,      &WebPageHint,         &NotFoundPathHint, &DamagedFileHint,
    &NoLabSessionHint,   &OtherServiceHint,    &SignInStateHint,  &SignInHint,
    &RefusedHint,        &TaskCodesHint,       &SignInEndedHint,  &ShellHint,
    &TimeoutHint,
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

// Several pairs in the first table share a detail and rely on their order: the misspelt address
// before the general one, the proxy before the transport, the sign-in's state before the plain
// sign-in text. A new function must stand before any broader one that would also accept its error.
// Without a match the result is nullopt.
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

// Writes nothing at all when no hint applies, so callers need not check first.
void WriteHint(Writer& errOut, const Error& err, const HintSetting& setting) {
  if (auto text = HintFor(err, setting)) {
    Painter(errOut).Write(Colour::kDim, "hint: " + *text + "\n");
  }
}

// Names only the largest whole unit and rounds down: 5400 is "1 hour" and 90000 is "1 day".
std::string SpanInWords(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  for (const Unit& u : kUnits) {
    // Units run from large to small, so the first that fits is the largest. The unit of one second
    // takes whatever is left, which makes 0 come out as "0 seconds".
    if (seconds >= u.seconds || u.seconds == 1) {
      std::int64_t n = seconds / u.seconds;
      return std::to_string(n) + " " + u.name + (n == 1 ? "" : "s");
    }
  }
  return "";
}

// Counts the insertions, deletions, replacements and swaps of neighbouring characters that turn
// `a` into `b`, each costing 1. Swaps count once because they are a common typing slip: "chekc" is
// 1 from "check", where replacements alone would make it 2. Characters are compared as bytes, with
// case. Three rows are kept instead of the whole table.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Rows i-2, i-1 and i of the table of distances between prefixes.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  // Row 0: reaching the first j characters of `b` from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) {
    prev[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Column 0: reducing the first i characters of `a` to nothing takes i deletions.
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of a deletion, an insertion, and a replacement that is free when the
      // characters are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // The last two characters are the same pair in reverse order, so one swap is added to the
      // distance from before both, found two rows up and two columns back. The index checks come
      // first and keep the lookups in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], before[j - 2] + 1);
      }
    }
    // Moves each row back one step without copying. `cur` receives the oldest row, whose contents
    // are overwritten in the next round.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  // After the swaps the finished row is in `prev`. With an empty `a` that is still row 0, which
  // gives the length of `b`.
  return prev[b.size()];
}

}  // namespace tarnwick::app
