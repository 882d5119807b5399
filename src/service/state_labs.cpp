// Lab sessions: starting or resuming one, its task checkers, its results.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "service/state.h"
#include "service/tokens.h"

namespace tarnwick::service {
namespace {

// A session begins as active, RecordCheck moves it to in_progress or completed, and Submit to
// submitted. A check after a submit moves it back to one of the middle two. These texts go into
// the state file and into responses, so changing one affects sessions already saved.
constexpr std::string_view kStatusActive = "active";
constexpr std::string_view kStatusInProgress = "in_progress";
constexpr std::string_view kStatusCompleted = "completed";
constexpr std::string_view kStatusSubmitted = "submitted";

}  // namespace

// Gives an index into labs_, which sessions store as their lab. `why` is filled in only when the
// result is nullopt.
std::optional<std::size_t> ServiceState::FindLab(const client::StartLabRequest& req,
                                                 ApiFailure& why) const {
  if (req.LabID.empty() && req.LabSlug.empty()) {
    why = {400, "invalid_request", "lab_id or lab_slug is required"};
    return std::nullopt;
  }
  std::optional<std::size_t> by_id;
  std::optional<std::size_t> by_slug;
  // The scan runs to the end because the id and the slug may match different entries, and that
  // conflict has to be noticed below.
  for (std::size_t i = 0; i < labs_.size(); ++i) {
    if (!req.LabID.empty() && labs_[i].lab.id == req.LabID) {
      by_id = i;
    }
    if (!req.LabSlug.empty() && labs_[i].lab.slug == req.LabSlug) {
      by_slug = i;
    }
  }
  if (!req.LabID.empty() && !by_id) {
    why = {404, "lab_not_found", Format("no lab with id %q", {req.LabID})};
    return std::nullopt;
  }
  if (!req.LabSlug.empty() && !by_slug) {
    why = {404, "lab_not_found", Format("no lab with slug %q", {req.LabSlug})};
    return std::nullopt;
  }
  // For example, the id of lab 0 with the slug of lab 2 is refused, so neither name silently wins
  // over the other.
  if (by_id && by_slug && *by_id != *by_slug) {
    why = {400, "invalid_request", "lab_id and lab_slug name different labs"};
    return std::nullopt;
  }
  // If both were given they are equal by now, so either will do.
  return by_id ? by_id : by_slug;
}

Answer<client::StartLabResponse> ServiceState::StartLab(std::string_view access_token,
                                                        const client::StartLabRequest& req) {
  // Held for the whole call, file reloads and saving included. Reload, FindLab, Progress and Save
  // take no lock themselves and rely on their caller for it.
  std::lock_guard lock(mu_);
  auto user = UserOf(access_token);
  if (!user) {
    return std::unexpected(user.error());
  }
  // Must come before FindLab, since an edited file may bring a new id or slug. Entries are
  // replaced in place, so the indexes held by sessions stay right.
  ReloadAll();
  ApiFailure why;
  auto lab = FindLab(req, why);
  if (!lab) {
    return std::unexpected(why);
  }
  std::string mode = req.Mode.empty() ? "local" : req.Mode;
  if (mode != "local" && mode != "remote") {
    return std::unexpected(ApiFailure{
        400, "invalid_mode", Format("mode must be \"local\" or \"remote\", not %q", {req.Mode})});
  }
  // One reading serves both the expiry test and the new expiry time, so the two cannot disagree.
  Time now = clock_();

  // Every session whose lab token still works counts as active, a submitted
  // one too: check submits on each run, and the learner may go on working.
  Session* resumed = nullptr;
  if (req.ResumeIfActive) {
    for (auto& [id, s] : sessions_) {
      // Among several matches the one started last wins: of sessions with `started` 3 and 7, the
      // second is resumed. The mode is not compared, so a resumed session keeps its own.
      if (s.user_id == *user && s.lab == *lab && now < s.expires_at &&
          (resumed == nullptr || s.started > resumed->started)) {
        resumed = &s;
      }
    }
  }
  if (resumed == nullptr) {
    // Both random values are made before anything is stored, so a failure leaves the maps and the
    // counter as they were.
    auto id = NewUUID();
    auto token = NewSecret("twl_");
    if (!id || !token) {
      return std::unexpected(ApiFailure{500, "server_error", "cannot make a random token"});
    }
    Session s;
    s.id = *id;
    s.lab = *lab;
    s.user_id = *user;
    s.lab_token = *token;
    s.expires_at = now.AddSeconds(settings_.session_ttl);
    s.mode = mode;
    s.status = kStatusActive;
    // Counts up across all users and is saved, so "started last" still holds after a restart and
    // does not depend on the clock. The first session gets 1.
    s.started = ++sessions_started_;
    lab_tokens_[s.lab_token] = s.id;
    // std::move is only a cast here: the map key is copied from s.id before the assignment empties
    // `s`. The pointer then leads to the stored session, not the local one.
    resumed = &(sessions_[s.id] = std::move(s));
    // Only a new session needs saving; resuming changes nothing. A failed save is noted, and the
    // learner still gets the session.
    Save();
  }

  const LabDefinition& def = labs_[resumed->lab].lab;
  client::StartLabResponse r;
  r.LabSessionID = resumed->id;
  r.LabToken = resumed->lab_token;
  r.ExpiresAt = resumed->expires_at.UTC();
  r.Lab = client::LabInfo{def.id, def.slug, def.title};
  return r;
}

// The caller must hold mu_ and keep it while using the pointer, which leads into sessions_. The
// order of the checks decides the answer: without a known token it is 401 whatever the session id,
// and only then can 404 or 403 follow.
Answer<ServiceState::Session*> ServiceState::SessionOf(std::string_view lab_token,
                                                       std::string_view session_id) {
  if (lab_token.empty()) {
    return std::unexpected(ApiFailure{401, "unauthorized", "a bearer token is required"});
  }
  auto tok = lab_tokens_.find(std::string(lab_token));
  if (tok == lab_tokens_.end()) {
    return std::unexpected(ApiFailure{401, "invalid_token", "the lab token is not valid"});
  }
  auto it = sessions_.find(std::string(session_id));
  if (it == sessions_.end()) {
    return std::unexpected(
        ApiFailure{404, "session_not_found", Format("no lab session %q", {session_id})});
  }
  // lab_tokens_ maps a token to exactly one session id, so a token that works for one session
  // opens no other.
  if (tok->second != it->first) {
    return std::unexpected(
        ApiFailure{403, "forbidden", "the lab token belongs to another lab session"});
  }
  // A session that expires exactly now has expired, in line with the `now < expires_at` test in
  // StartLab.
  if (it->second.expires_at <= clock_()) {
    return std::unexpected(
        ApiFailure{401, "invalid_token", "the lab token has expired; start the lab again"});
  }
  return &it->second;
}

Answer<client::TaskCheckerResponse> ServiceState::Checkers(std::string_view lab_token,
                                                           std::string_view session_id,
                                                           std::string_view os) {
  std::lock_guard lock(mu_);
  auto session = SessionOf(lab_token, session_id);
  if (!session) {
    return std::unexpected(session.error());
  }
  if (os.empty()) {
    return std::unexpected(
        ApiFailure{400, "invalid_request", "the query parameter os is required"});
  }
  if (os != kLinux && os != kDarwin && os != kWindows) {
    return std::unexpected(ApiFailure{400, "unsupported_os",
                                      Format("os must be linux, darwin or windows, not %q", {os})});
  }
  // Has to precede the reference below, so that the scripts come from the current file.
  Reload((*session)->lab);
  const LabDefinition& lab = labs_[(*session)->lab].lab;
  client::TaskCheckerResponse r;
  r.LabSessionID = (*session)->id;
  std::vector<std::string> missing;
  for (const auto& task : lab.tasks) {
    // An empty script means the task has none for this system. The loop goes on regardless, so the
    // error can name all such tasks at once; a partial list is never returned.
    std::string script = ScriptFor(task, os);
    if (script.empty()) {
      missing.push_back(task.code);
    }
    r.Tasks.push_back(client::TaskChecker{task.id, task.code, script, task.timeout_seconds});
  }
  if (!missing.empty()) {
    return std::unexpected(ApiFailure{400, "unsupported_os",
                                      Format("lab %q has no check script for %s in task(s) %s",
                                             {lab.slug, os, Join(missing, ", ")})});
  }
  return r;
}

client::ProgressResponse ServiceState::Progress(const Session& s) const {
  const LabDefinition& lab = labs_[s.lab].lab;
  // Counts over the lab's tasks, not over the results. With four tasks, two passed, one failed and
  // one never checked, `passed` is 2 of 4. Results for codes outside the lab add nothing.
  std::size_t passed = std::count_if(lab.tasks.begin(), lab.tasks.end(), [&](const LabTask& t) {
    auto it = s.results.find(t.code);
    return it != s.results.end() && it->second;
  });
  // The status is copied as it stands, so a caller that changes it must do so first or correct the
  // response afterwards.
  return client::ProgressResponse{s.id, ProgressPercent(passed, lab.tasks.size()), s.status};
}

Answer<client::ProgressResponse> ServiceState::RecordCheck(
    std::string_view lab_token, std::string_view session_id,
    const std::map<std::string, bool>& results) {
  std::lock_guard lock(mu_);
  auto session = SessionOf(lab_token, session_id);
  if (!session) {
    return std::unexpected(session.error());
  }
  Session& s = **session;
  // May drop results from `s` and change its status, but it adds and removes no sessions, so the
  // reference stays valid.
  Reload(s.lab);
  const LabDefinition& lab = labs_[s.lab].lab;
  // A code the lab does not have means the results belong to another lab
  // (a saved result file, say); nothing is recorded then.
  std::vector<std::string> unknown;
  for (const auto& [code, passed] : results) {
    bool known = std::any_of(lab.tasks.begin(), lab.tasks.end(),
                             [&](const LabTask& t) { return t.code == code; });
    if (!known) {
      unknown.push_back(code);
    }
  }
  if (!unknown.empty()) {
    return std::unexpected(ApiFailure{
        400, "unknown_task", Format("lab %q has no task(s) %s", {lab.slug, Join(unknown, ", ")})});
  }
  // Results merge: a check of some tasks leaves the others as they were.
  for (const auto& [code, passed] : results) {
    // A new result replaces the old one in either direction: a task that passed before can go back
    // to failed, and the percentage falls with it.
    s.results[code] = passed;
  }
  client::ProgressResponse p = Progress(s);
  // The new status depends on the percentage, so the response was built with the old one and is
  // corrected on the next line.
  s.status = p.ProgressPercent == 100 ? kStatusCompleted : kStatusInProgress;
  p.Status = s.status;
  Save();
  return p;
}

Answer<client::ProgressResponse> ServiceState::Submit(std::string_view lab_token,
                                                      std::string_view session_id) {
  std::lock_guard lock(mu_);
  auto session = SessionOf(lab_token, session_id);
  if (!session) {
    return std::unexpected(session.error());
  }
  // Submitting needs no minimum progress. The status is set before Progress runs, so the response
  // already says submitted.
  Reload((*session)->lab);
  (*session)->status = kStatusSubmitted;
  Save();
  return Progress(**session);
}

// True only when the definition was replaced. In each other case the old one keeps being served,
// so callers can go on using labs_[i] without looking at the result.
bool ServiceState::Reload(std::size_t i) {
  LabSource& src = labs_[i];
  if (!src.lab.stamp) {
    return false;  // not from a file
  }
  const std::string path = src.lab.source;  // a copy: src.lab may be replaced below
  auto stamp = platform::StampFile(path);
  if (!stamp) {
    // The flag limits the note to one per disappearance. It is cleared once the file can be
    // stamped again.
    if (!src.gone) {
      src.gone = true;
      Note(Format("lab file %s: cannot be read (%s); still serving its last good version",
                  {path, stamp.error().message()}));
    }
    return false;
  }
  src.gone = false;
  // `seen` is the stamp of the last version looked at, good or bad, so a broken file is not parsed
  // again until it changes.
  if (src.seen && *src.seen == *stamp) {
    return false;
  }
  auto fresh = LoadLabFile(path);
  if (fresh) {
    std::vector<const LabDefinition*> others;
    for (std::size_t j = 0; j < labs_.size(); ++j) {
      // The entry itself is left out, because the new version is about to take its place.
      if (j != i) {
        others.push_back(&labs_[j].lab);
      }
    }
    if (auto clash = CheckNoClash(*fresh, others); !clash) {
      // A clash is turned into a load error, so both kinds of failure share the branch below.
      fresh = Fail(clash.error());
    }
  }
  if (!fresh) {
    // Noted once per version: the next look at an unchanged file is quiet.
    src.seen = *stamp;
    Note(fresh.error().message() + "; still serving the last good version");
    return false;
  }
  // Keeps the stamp that came with the loaded definition, not the one taken above, which may be
  // older by now. It must be read before the move empties `fresh`.
  src.seen = fresh->stamp;
  src.lab = std::move(*fresh);
  Note(Format("lab file %s: reloaded: lab %s with %d task(s)",
              {path, src.lab.slug, src.lab.tasks.size()}));
  // Has to follow the replacement, since it compares the sessions with labs_[i] as it is now.
  FitSessionsToLab(i);
  return true;
}

// Goes in index order, so each file is checked for clashes against earlier entries already
// refreshed and later ones not yet refreshed.
void ServiceState::ReloadAll() {
  for (std::size_t i = 0; i < labs_.size(); ++i) {
    Reload(i);
  }
}

void ServiceState::FitSessionsToLab(std::size_t i) {
  const LabDefinition& lab = labs_[i].lab;
  bool changed = false;
  for (auto& [id, s] : sessions_) {
    if (s.lab != i) {
      continue;
    }
    // Results for tasks the lab no longer has are removed, so that RecordCheck and the state file
    // hold only codes the lab knows.
    auto dropped = std::erase_if(s.results, [&](const auto& kv) {
      return std::none_of(lab.tasks.begin(), lab.tasks.end(),
                          [&](const LabTask& t) { return t.code == kv.first; });
    });
    changed = changed || dropped > 0;
    // Active and submitted do not follow from the results, so they stay. A completed session whose
    // lab gains a third, unchecked task goes back to in_progress.
    if (s.status == kStatusInProgress || s.status == kStatusCompleted) {
      std::string status(Progress(s).ProgressPercent == 100 ? kStatusCompleted : kStatusInProgress);
      changed = changed || status != s.status;
      s.status = status;
    }
  }
  // One save covers all the sessions touched, and none is made if the edit affected no session.
  if (changed) {
    Save();
  }
}

}  // namespace tarnwick::service
