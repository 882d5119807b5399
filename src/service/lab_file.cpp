/*
 * Reads lab definition files into LabDefinition values and refuses those that break the rules.
 * LoadLabFile stamps and reads a file, ParseLabDefinition walks its JSON with a Checker that
 * gathers problems, and a lab comes out only if none was reported. LabFileError packs the problems
 * into one error, and ProblemLines takes them out again for printing. LoadLabFiles adds the
 * comparison between files through CheckNoClash. ScriptFor holds the rule for which script a
 * system runs, and MissingSystems builds on it.
 */
#include "service/lab_file.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/fs.h"

namespace tarnwick::service {
namespace {

// Limits that keep a typing slip from producing a lab nobody can use.
constexpr std::int64_t kMaxTimeoutSeconds = 3600;
// The number also stands in the texts of kNameRule and kSlugRule, so the three must change
// together.
constexpr std::size_t kMaxNameLength = 64;
// Far above any real lab definition.
constexpr std::size_t kMaxLabFileBytes = std::size_t{16} << 20;

using json::Value;

// Walks one file, collecting every problem it finds, each naming the file
// and the place in it. A value with a problem is left out and the walk goes
// on, so that one round of checking shows all that is wrong.
class Checker {
 public:
  // Only a view of the name is kept, so the text behind it must outlive the Checker.
  explicit Checker(std::string_view name) : name_(name) {}

  void Report(std::string_view place, std::string_view problem) {
    problems_.push_back(
        Errorf("lab file %s: %s: %s", {name_, place.empty() ? "top level" : place, problem})
            .message());
  }

  bool clean() const { return problems_.empty(); }

  // The error that lists every problem reported.
  Error Refusal() const { return LabFileError(problems_); }

  // The members of the object `v` at `place` by key; nullopt when it is not
  // an object. Unknown and repeated keys are reported and left out: a
  // misspelt key would otherwise be silently ignored.
  std::optional<std::map<std::string, const Value*>> Members(
      const Value& v, std::string_view place, std::initializer_list<std::string_view> allowed) {
    // The map holds pointers into `v`, which must therefore live as long as the map is used. An
    // empty object gives an empty map, not nullopt; absent keys are left for Required to report.
    if (v.kind() != Value::Kind::kObject) {
      Report(place, Format("must be a JSON object, not %s", {json::KindName(v.kind())}));
      return std::nullopt;
    }
    std::map<std::string, const Value*> out;
    for (const auto& [key, value] : v.members()) {
      std::string at = Join(place, key);
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        std::vector<std::string> names(allowed.begin(), allowed.end());
        Report(at, "unknown key (expected one of: " + tarnwick::Join(names, ", ") + ")");
      } else if (!out.emplace(key, &value).second) {
        // emplace leaves the first value in place, so the walk goes on with that one and the
        // repeat is only reported.
        Report(at, "key given more than once");
      }
    }
    return out;
  }

  // The member `key`, reported as required when it is absent or null.
  const Value* Required(const std::map<std::string, const Value*>& m, std::string_view place,
                        const std::string& key) {
    auto it = m.find(key);
    // Null counts as absent. The caller gets a null pointer and must skip the member, whose
    // problem is already noted.
    if (it == m.end() || it->second->is_null()) {
      Report(Join(place, key), "is required");
      return nullptr;
    }
    return it->second;
  }

  // A text member that must be present and not blank.
  std::optional<std::string> RequiredText(const std::map<std::string, const Value*>& m,
                                          std::string_view place, const std::string& key) {
    const Value* v = Required(m, place, key);
    if (v == nullptr) {
      return std::nullopt;
    }
    return Text(*v, Join(place, key));
  }

  // A text member that may be absent (then empty).
  std::string OptionalText(const std::map<std::string, const Value*>& m, std::string_view place,
                           const std::string& key) {
    // Leaving the member out is fine, but a blank text or a number in its place is reported by
    // Text. The result is empty in both cases, so the caller cannot tell them apart and need not,
    // since the report already refuses the file.
    auto it = m.find(key);
    if (it == m.end() || it->second->is_null()) {
      return std::string();
    }
    return Text(*it->second, Join(place, key)).value_or("");
  }

  // The text is returned as written: spaces at its ends are not trimmed, and only a wholly blank
  // one is refused.
  std::optional<std::string> Text(const Value& v, std::string_view at) {
    if (v.kind() != Value::Kind::kString) {
      Report(at, Format("must be text, not %s", {json::KindName(v.kind())}));
      return std::nullopt;
    }
    if (IsBlank(v.text())) {
      Report(at, "must not be blank");
      return std::nullopt;
    }
    return v.text();
  }

  // Builds the place shown in a report: "tasks[0]" and "code" give "tasks[0].code", and an empty
  // place gives the key alone. Within this class the name hides the list-joining function, hence
  // the tarnwick:: in front of that one.
  static std::string Join(std::string_view place, std::string_view key) {
    if (place.empty()) {
      return std::string(key);
    }
    return std::string(place) + "." + std::string(key);
  }

 private:
  std::string_view name_;
  std::vector<std::string> problems_;
};

// Plain range tests, here and in the next two, do not depend on the locale as the standard
// library's do, and a byte of a non-ASCII letter fails all three.
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Ids, slugs and task codes travel in URLs, JSON and report lines, so they
// are kept to a small, unsurprising alphabet.
bool IsNameText(std::string_view s, bool lower_only) {
  if (s.empty() || s.size() > kMaxNameLength) {
    return false;
  }
  // The first character has a stricter rule than the rest, so "-a" and ".." are refused while "a-"
  // passes. With `lower_only`, "Intro" fails here and "intro.1" fails in the test below.
  if (!IsDigit(s[0]) && !IsLower(s[0]) && (lower_only || !IsUpper(s[0]))) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [&](char c) {
    if (lower_only) {
      return IsLower(c) || IsDigit(c) || c == '-';
    }
    return IsLower(c) || IsUpper(c) || IsDigit(c) || c == '-' || c == '_' || c == '.';
  });
}

constexpr const char* kNameRule =
    "must be 1 to 64 letters, digits, '-', '_' or '.', starting with a letter or digit";
constexpr const char* kSlugRule =
    "must be 1 to 64 lower-case letters, digits or '-', starting with a letter or digit";

// A script is one text, or a list of lines that are joined with line feeds.
std::optional<std::string> ReadScript(Checker& ck, const Value& v, const std::string& at) {
  if (v.kind() == Value::Kind::kString) {
    return ck.Text(v, at);
  }
  if (v.kind() != Value::Kind::kArray) {
    ck.Report(at, Format("must be text or a list of lines, not %s", {json::KindName(v.kind())}));
    return std::nullopt;
  }
  // All lines are looked at before giving up, so that each one that is not text gets its own
  // report, such as "tasks[0].scripts.linux[2]".
  std::vector<std::string> lines;
  bool all_text = true;
  for (std::size_t i = 0; i < v.items().size(); ++i) {
    const Value& line = v.items()[i];
    if (line.kind() != Value::Kind::kString) {
      ck.Report(at + "[" + std::to_string(i) + "]",
                Format("must be text, not %s", {json::KindName(line.kind())}));
      all_text = false;
      continue;
    }
    lines.push_back(line.text());
  }
  if (!all_text) {
    return std::nullopt;
  }
  // Single lines may be empty; only the whole must not be blank. The lines "cd app", "" and "make"
  // become "cd app", an empty line and "make", with no line feed at the end.
  std::string script = tarnwick::Join(lines, "\n");
  if (IsBlank(script)) {
    ck.Report(at, "must not be blank");
    return std::nullopt;
  }
  return script;
}

// The task at `place`; its problems are reported, and what is valid of it
// is kept (an invalid code is left empty).
LabTask ReadTask(Checker& ck, const Value& v, const std::string& place, const std::string& lab_id) {
  LabTask task;
  auto members = ck.Members(v, place, {"code", "id", "title", "timeout_seconds", "scripts"});
  if (!members) {
    return task;
  }
  const auto& m = *members;
  if (auto code = ck.RequiredText(m, place, "code")) {
    if (IsNameText(*code, false)) {
      task.code = std::move(*code);
    } else {
      ck.Report(Checker::Join(place, "code"), kNameRule);
    }
  }
  task.id = ck.OptionalText(m, place, "id");
  // Without an id of its own the task gets one from the lab and its code: lab "intro" and code
  // "t1" give "intro/t1". If either was invalid, the id is incomplete, but the file is refused in
  // that case.
  if (task.id.empty()) {
    task.id = lab_id + "/" + task.code;
  }
  task.title = ck.OptionalText(m, place, "title");

  if (const Value* t = ck.Required(m, place, "timeout_seconds")) {
    std::int64_t timeout = 0;
    // The range is tested only once ReadInt has succeeded, so text, 0 and 3601 share one message.
    // That message spells out the limit and must change with kMaxTimeoutSeconds.
    if (!json::ReadInt(*t, "timeout_seconds", timeout) || timeout < 1 ||
        timeout > kMaxTimeoutSeconds) {
      ck.Report(Checker::Join(place, "timeout_seconds"),
                "must be a whole number of seconds from 1 to 3600");
    } else {
      task.timeout_seconds = timeout;
    }
  }

  std::string scripts_at = Checker::Join(place, "scripts");
  const Value* s = ck.Required(m, place, "scripts");
  if (s == nullptr) {
    return task;
  }
  auto scripts = ck.Members(*s, scripts_at, {kLinux, kDarwin, kWindows});
  if (!scripts) {
    return task;
  }
  // A misspelt system's name is reported as an unknown key already.
  if (s->members().empty()) {
    ck.Report(scripts_at, "needs a script for at least one of linux, darwin, windows");
  }
  // Members has left out unknown systems, so `os` is one of the three names. A script with a
  // problem gets no entry, and its report keeps the task from being used.
  for (const auto& [os, script] : *scripts) {
    if (auto text = ReadScript(ck, *script, Checker::Join(scripts_at, os))) {
      task.scripts[os] = std::move(*text);
    }
  }
  return task;
}

}  // namespace

Error LabFileError(const std::vector<std::string>& problems) {
  // The message must make sense alone, for callers that print just one line: three problems read
  // as the first one followed by "(and 2 more problem(s))". The full list travels along as the
  // error's detail.
  std::string message = problems.empty() ? std::string("lab file refused") : problems.front();
  if (problems.size() > 1) {
    message += Format(" (and %d more problem(s))", {problems.size() - 1});
  }
  return Error::WithDetail(std::move(message), LabFileProblems{problems});
}

std::vector<std::string> ProblemLines(const Error& error) {
  // An error without that detail, such as one for an unreadable file or broken JSON, gives its
  // message as the only line.
  if (const auto* problems = error.Find<LabFileProblems>()) {
    return problems->lines;
  }
  return {error.message()};
}

ErrorOr<LabDefinition> ParseLabDefinition(std::string_view text, std::string_view name) {
  Checker ck(name);
  auto parsed = json::Parse(text);
  if (!parsed) {
    // Text that is not JSON leaves nothing to walk, so this is the one problem reported, without a
    // LabFileProblems detail.
    return Fail(Errorf("lab file %s: invalid JSON: %s", {name, parsed.error().message()}));
  }
  auto members = ck.Members(*parsed, "", {"id", "slug", "title", "description", "tasks"});
  if (!members) {
    return Fail(ck.Refusal());
  }
  const auto& m = *members;
  LabDefinition lab;
  lab.source = std::string(name);
  // The id must be read before the tasks, because ReadTask uses lab.id to make up the ids of tasks
  // that have none.
  if (auto id = ck.RequiredText(m, "", "id")) {
    if (IsNameText(*id, false)) {
      lab.id = std::move(*id);
    } else {
      ck.Report("id", kNameRule);
    }
  }
  if (auto slug = ck.RequiredText(m, "", "slug")) {
    if (IsNameText(*slug, true)) {
      lab.slug = std::move(*slug);
    } else {
      ck.Report("slug", kSlugRule);
    }
  }
  lab.title = ck.RequiredText(m, "", "title").value_or("");
  lab.description = ck.OptionalText(m, "", "description");

  if (const Value* tasks = ck.Required(m, "", "tasks")) {
    if (tasks->kind() != Value::Kind::kArray) {
      ck.Report("tasks",
                Format("must be a list of tasks, not %s", {json::KindName(tasks->kind())}));
    } else if (tasks->items().empty()) {
      ck.Report("tasks", "must hold at least one task");
    }
    // Maps a code to the first task that used it. emplace does not overwrite, so with the codes
    // "a", "b", "a", "a" both tasks[2] and tasks[3] are told that tasks[0] has it.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; tasks->kind() == Value::Kind::kArray && i < tasks->items().size();
         ++i) {
      std::string place = "tasks[" + std::to_string(i) + "]";
      LabTask task = ReadTask(ck, tasks->items()[i], place, lab.id);
      // An empty code means that ReadTask has reported a problem with it; two such tasks would
      // otherwise also be reported as sharing a code.
      if (!task.code.empty()) {
        auto [it, fresh] = seen.emplace(task.code, i);
        if (!fresh) {
          ck.Report(place + ".code",
                    Format("task code %q is already used by tasks[%d]", {task.code, it->second}));
        }
      }
      lab.tasks.push_back(std::move(task));
    }
  }
  // Up to here the lab may have gaps where a value was refused. This test is what lets callers
  // rely on a valid id and slug, and on at least one task with valid codes and time limits.
  if (!ck.clean()) {
    return Fail(ck.Refusal());
  }
  return lab;
}

ErrorOr<LabDefinition> LoadLabFile(const std::string& path) {
  // The stamp comes first: a change made while the file is read shows as a
  // new version next time.
  auto stamp = platform::StampFile(path);
  auto text = platform::ReadFile(path, kMaxLabFileBytes);
  if (!text) {
    return Fail(Errorf("lab file %s: %w", {path, text.error()}));
  }
  TW_ASSIGN_OR_RETURN(auto lab, ParseLabDefinition(*text, path));
  // A file that can be read but not stamped is still accepted, with a default stamp.
  if (stamp) {
    lab.stamp = *stamp;
  } else {
    lab.stamp = platform::FileStamp{};
  }
  return lab;
}

ErrorOr<void> CheckNoClash(const LabDefinition& lab,
                           const std::vector<const LabDefinition*>& others) {
  // The id and the slug are compared separately and with all the others, so one lab can clash with
  // two files at once, and both are named.
  std::vector<std::string> problems;
  for (const LabDefinition* other : others) {
    if (other->id == lab.id) {
      problems.push_back(Errorf("lab file %s: id: %q is already used by lab file %s",
                                {lab.source, lab.id, other->source})
                             .message());
    }
    if (other->slug == lab.slug) {
      problems.push_back(Errorf("lab file %s: slug: %q is already used by lab file %s",
                                {lab.source, lab.slug, other->source})
                             .message());
    }
  }
  if (!problems.empty()) {
    return Fail(LabFileError(problems));
  }
  return {};
}

ErrorOr<std::vector<LabDefinition>> LoadLabFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return Fail("no lab definition file given");
  }
  std::vector<LabDefinition> labs;
  for (const auto& path : paths) {
    // The first file that is refused ends the loading, and no labs are returned, not even those
    // read before it.
    TW_ASSIGN_OR_RETURN(auto lab, LoadLabFile(path));
    std::vector<const LabDefinition*> others;
    for (const auto& other : labs) {
      others.push_back(&other);
    }
    // Compares with earlier labs only, which is enough: every pair meets once, when its later lab
    // is loaded.
    TW_RETURN_IF_ERROR(CheckNoClash(lab, others));
    labs.push_back(std::move(lab));
  }
  return labs;
}

std::vector<std::string> MissingSystems(const LabTask& task) {
  std::vector<std::string> missing;
  for (auto os : {kLinux, kDarwin, kWindows}) {
    // Asking ScriptFor counts a borrowed script as present: a task with only a linux script lacks
    // just windows, and one with only a darwin script lacks linux and windows.
    if (ScriptFor(task, os).empty()) {
      missing.emplace_back(os);
    }
  }
  return missing;
}

std::string ScriptFor(const LabTask& task, std::string_view os) {
  auto it = task.scripts.find(std::string(os));
  if (it != task.scripts.end()) {
    return it->second;
  }
  // Only darwin borrows, and only when it has no script of its own. An empty result can stand for
  // "no script", because ReadScript refuses blank ones.
  if (os == kDarwin) {
    it = task.scripts.find(std::string(kLinux));
    if (it != task.scripts.end()) {
      return it->second;
    }
  }
  return {};
}

}  // namespace tarnwick::service
