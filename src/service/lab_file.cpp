#include "service/lab_file.h"

#include <algorithm>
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
constexpr std::size_t kMaxNameLength = 64;
// Far above any real lab definition.
constexpr std::size_t kMaxLabFileBytes = std::size_t{16} << 20;

using json::Value;

// Walks one file and remembers its name, so that every error names the file
// and the place in it.
class Checker {
 public:
  explicit Checker(std::string_view name) : name_(name) {}

  Error Problem(std::string_view place, std::string_view problem) const {
    return Errorf("lab file %s: %s: %s", {name_, place.empty() ? "top level" : place, problem});
  }

  // The members of the object `v` at `place` by key. Unknown and repeated
  // keys are refused: a misspelt key would otherwise be silently ignored.
  ErrorOr<std::map<std::string, const Value*>> Members(
      const Value& v, std::string_view place,
      std::initializer_list<std::string_view> allowed) const {
    if (v.kind() != Value::Kind::kObject) {
      return Fail(
          Problem(place, Format("must be a JSON object, not %s", {json::KindName(v.kind())})));
    }
    std::map<std::string, const Value*> out;
    for (const auto& [key, value] : v.members()) {
      std::string at = Join(place, key);
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        std::vector<std::string> names(allowed.begin(), allowed.end());
        return Fail(
            Problem(at, "unknown key (expected one of: " + tarnwick::Join(names, ", ") + ")"));
      }
      if (!out.emplace(key, &value).second) {
        return Fail(Problem(at, "key given more than once"));
      }
    }
    return out;
  }

  // A text member that must be present and not blank.
  ErrorOr<std::string> RequiredText(const std::map<std::string, const Value*>& m,
                                    std::string_view place, const std::string& key) const {
    auto it = m.find(key);
    if (it == m.end() || it->second->is_null()) {
      return Fail(Problem(Join(place, key), "is required"));
    }
    return Text(*it->second, Join(place, key));
  }

  // A text member that may be absent.
  ErrorOr<std::string> OptionalText(const std::map<std::string, const Value*>& m,
                                    std::string_view place, const std::string& key) const {
    auto it = m.find(key);
    if (it == m.end() || it->second->is_null()) {
      return std::string();
    }
    return Text(*it->second, Join(place, key));
  }

  ErrorOr<std::string> Text(const Value& v, std::string_view at) const {
    if (v.kind() != Value::Kind::kString) {
      return Fail(Problem(at, Format("must be text, not %s", {json::KindName(v.kind())})));
    }
    if (IsBlank(v.text())) {
      return Fail(Problem(at, "must not be blank"));
    }
    return v.text();
  }

  static std::string Join(std::string_view place, std::string_view key) {
    if (place.empty()) {
      return std::string(key);
    }
    return std::string(place) + "." + std::string(key);
  }

 private:
  std::string_view name_;
};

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

// A script is one text, or a list of lines that are joined with line feeds.
ErrorOr<std::string> ReadScript(const Checker& ck, const Value& v, const std::string& at) {
  if (v.kind() == Value::Kind::kString) {
    return ck.Text(v, at);
  }
  if (v.kind() != Value::Kind::kArray) {
    return Fail(ck.Problem(
        at, Format("must be text or a list of lines, not %s", {json::KindName(v.kind())})));
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < v.items().size(); ++i) {
    const Value& line = v.items()[i];
    if (line.kind() != Value::Kind::kString) {
      return Fail(ck.Problem(at + "[" + std::to_string(i) + "]",
                             Format("must be text, not %s", {json::KindName(line.kind())})));
    }
    lines.push_back(line.text());
  }
  std::string script = tarnwick::Join(lines, "\n");
  if (IsBlank(script)) {
    return Fail(ck.Problem(at, "must not be blank"));
  }
  return script;
}

ErrorOr<LabTask> ReadTask(const Checker& ck, const Value& v, const std::string& place,
                          const std::string& lab_id) {
  TW_ASSIGN_OR_RETURN(auto m,
                      ck.Members(v, place, {"code", "id", "title", "timeout_seconds", "scripts"}));
  LabTask task;
  TW_ASSIGN_OR_RETURN(task.code, ck.RequiredText(m, place, "code"));
  if (!IsNameText(task.code, false)) {
    return Fail(ck.Problem(Checker::Join(place, "code"),
                           "must be 1 to 64 letters, digits, '-', '_' or '.', starting with a "
                           "letter or digit"));
  }
  TW_ASSIGN_OR_RETURN(task.id, ck.OptionalText(m, place, "id"));
  if (task.id.empty()) {
    task.id = lab_id + "/" + task.code;
  }
  TW_ASSIGN_OR_RETURN(task.title, ck.OptionalText(m, place, "title"));

  std::string timeout_at = Checker::Join(place, "timeout_seconds");
  auto t = m.find("timeout_seconds");
  if (t == m.end() || t->second->is_null()) {
    return Fail(ck.Problem(timeout_at, "is required"));
  }
  std::int64_t timeout = 0;
  if (!json::ReadInt(*t->second, "timeout_seconds", timeout) || timeout < 1 ||
      timeout > kMaxTimeoutSeconds) {
    return Fail(ck.Problem(timeout_at, "must be a whole number of seconds from 1 to 3600"));
  }
  task.timeout_seconds = timeout;

  std::string scripts_at = Checker::Join(place, "scripts");
  auto s = m.find("scripts");
  if (s == m.end() || s->second->is_null()) {
    return Fail(ck.Problem(scripts_at, "is required"));
  }
  TW_ASSIGN_OR_RETURN(auto scripts,
                      ck.Members(*s->second, scripts_at, {kLinux, kDarwin, kWindows}));
  if (scripts.empty()) {
    return Fail(
        ck.Problem(scripts_at, "needs a script for at least one of linux, darwin, windows"));
  }
  for (const auto& [os, script] : scripts) {
    TW_ASSIGN_OR_RETURN(task.scripts[os], ReadScript(ck, *script, Checker::Join(scripts_at, os)));
  }
  return task;
}

}  // namespace

ErrorOr<LabDefinition> ParseLabDefinition(std::string_view text, std::string_view name) {
  Checker ck(name);
  auto parsed = json::Parse(text);
  if (!parsed) {
    return Fail(Errorf("lab file %s: invalid JSON: %s", {name, parsed.error().message()}));
  }
  TW_ASSIGN_OR_RETURN(auto m,
                      ck.Members(*parsed, "", {"id", "slug", "title", "description", "tasks"}));
  LabDefinition lab;
  lab.source = std::string(name);
  TW_ASSIGN_OR_RETURN(lab.id, ck.RequiredText(m, "", "id"));
  if (!IsNameText(lab.id, false)) {
    return Fail(ck.Problem("id",
                           "must be 1 to 64 letters, digits, '-', '_' or '.', starting with "
                           "a letter or digit"));
  }
  TW_ASSIGN_OR_RETURN(lab.slug, ck.RequiredText(m, "", "slug"));
  if (!IsNameText(lab.slug, true)) {
    return Fail(ck.Problem("slug",
                           "must be 1 to 64 lower-case letters, digits or '-', starting "
                           "with a letter or digit"));
  }
  TW_ASSIGN_OR_RETURN(lab.title, ck.RequiredText(m, "", "title"));
  TW_ASSIGN_OR_RETURN(lab.description, ck.OptionalText(m, "", "description"));

  auto t = m.find("tasks");
  if (t == m.end() || t->second->is_null()) {
    return Fail(ck.Problem("tasks", "is required"));
  }
  if (t->second->kind() != Value::Kind::kArray) {
    return Fail(ck.Problem(
        "tasks", Format("must be a list of tasks, not %s", {json::KindName(t->second->kind())})));
  }
  if (t->second->items().empty()) {
    return Fail(ck.Problem("tasks", "must hold at least one task"));
  }
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < t->second->items().size(); ++i) {
    std::string place = "tasks[" + std::to_string(i) + "]";
    TW_ASSIGN_OR_RETURN(auto task, ReadTask(ck, t->second->items()[i], place, lab.id));
    auto [it, fresh] = seen.emplace(task.code, i);
    if (!fresh) {
      return Fail(ck.Problem(place + ".code", Format("task code %q is already used by tasks[%d]",
                                                     {task.code, it->second})));
    }
    lab.tasks.push_back(std::move(task));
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
  if (stamp) {
    lab.stamp = *stamp;
  } else {
    lab.stamp = platform::FileStamp{};
  }
  return lab;
}

ErrorOr<void> CheckNoClash(const LabDefinition& lab,
                           const std::vector<const LabDefinition*>& others) {
  for (const LabDefinition* other : others) {
    if (other->id == lab.id) {
      return Fail(Errorf("lab file %s: id: %q is already used by lab file %s",
                         {lab.source, lab.id, other->source}));
    }
    if (other->slug == lab.slug) {
      return Fail(Errorf("lab file %s: slug: %q is already used by lab file %s",
                         {lab.source, lab.slug, other->source}));
    }
  }
  return {};
}

ErrorOr<std::vector<LabDefinition>> LoadLabFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return Fail("no lab definition file given");
  }
  std::vector<LabDefinition> labs;
  for (const auto& path : paths) {
    TW_ASSIGN_OR_RETURN(auto lab, LoadLabFile(path));
    std::vector<const LabDefinition*> others;
    for (const auto& other : labs) {
      others.push_back(&other);
    }
    TW_RETURN_IF_ERROR(CheckNoClash(lab, others));
    labs.push_back(std::move(lab));
  }
  return labs;
}

std::vector<std::string> MissingSystems(const LabTask& task) {
  std::vector<std::string> missing;
  for (auto os : {kLinux, kDarwin, kWindows}) {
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
  if (os == kDarwin) {
    it = task.scripts.find(std::string(kLinux));
    if (it != task.scripts.end()) {
      return it->second;
    }
  }
  return {};
}

}  // namespace tarnwick::service
