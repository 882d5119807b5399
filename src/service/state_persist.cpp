// The state file: what is written after each change and read at start-up.
#include "base/format.h"
#include "service/state.h"

namespace tarnwick::service {

// The callback may be unset, and the line is then dropped.
void ServiceState::Note(const std::string& line) const {
  if (notes_) {
    notes_(line);
  }
}

// An empty path means the state lives in memory only. A failed write is noted and not returned:
// the change in memory stands, and the next save writes it again.
void ServiceState::Save() {
  if (settings_.state_file.empty()) {
    return;
  }
  if (auto written = WriteStateFile(settings_.state_file, Snapshot()); !written) {
    Note(Format("state file %s: cannot save: %s",
                {settings_.state_file, written.error().message()}));
  }
}

SavedState ServiceState::Snapshot() const {
  SavedState out;
  out.user_id = user_id_;
  out.sessions_started = sessions_started_;
  for (const auto& [token, a] : access_tokens_) {
    out.access_tokens.push_back({token, a.user_id, a.expires_at});
  }
  for (const auto& [token, user] : refresh_tokens_) {
    out.refresh_tokens.push_back({token, user});
  }
  for (const auto& [id, s] : sessions_) {
    // A lab's index means something only within this run, so the id and slug are saved in its
    // place. lab_tokens_ is left out, as Restore rebuilds it from the sessions.
    const LabDefinition& lab = labs_[s.lab].lab;
    // Filled in by position: the order must match SavedState::Session, where swapped strings would
    // still compile.
    out.sessions.push_back({s.id, lab.id, lab.slug, s.user_id, s.lab_token, s.expires_at, s.mode,
                            s.status, s.started, s.results});
  }
  return out;
}

// The labs must be loaded first, since sessions are matched against labs_.
void ServiceState::Restore(const SavedState& saved) {
  sessions_started_ = saved.sessions_started;
  for (const auto& a : saved.access_tokens) {
    access_tokens_[a.token] = AccessToken{a.user_id, a.expires_at};
  }
  for (const auto& r : saved.refresh_tokens) {
    refresh_tokens_[r.token] = r.user_id;
  }
  bool dropped = false;
  for (const auto& s : saved.sessions) {
    // The lab by id, else by slug: an edited id keeps its sessions.
    std::optional<std::size_t> lab;
    for (std::size_t i = 0; i < labs_.size() && !lab; ++i) {
      if (labs_[i].lab.id == s.lab_id) {
        lab = i;
      }
    }
    // Runs only if no id matched anywhere, so an id match beats a slug match in an earlier lab.
    for (std::size_t i = 0; i < labs_.size() && !lab; ++i) {
      if (labs_[i].lab.slug == s.lab_slug) {
        lab = i;
      }
    }
    if (!lab) {
      dropped = true;
      Note(Format("state file %s: lab session %s dropped: no lab file has its lab %q now",
                  {settings_.state_file, s.id, s.lab_slug}));
      continue;
    }
    Session session;
    session.id = s.id;
    session.lab = *lab;
    session.user_id = s.user_id;
    session.lab_token = s.lab_token;
    session.expires_at = s.expires_at;
    session.mode = s.mode;
    session.status = s.status;
    session.started = s.started;
    session.results = s.results;
    // Must come before the move on the next line, which empties `session`.
    lab_tokens_[session.lab_token] = session.id;
    sessions_[session.id] = std::move(session);
  }
  // The lab files may have changed while the service was stopped.
  for (std::size_t i = 0; i < labs_.size(); ++i) {
    // Waits until all sessions are in, because it may save, and an earlier snapshot would lack the
    // rest.
    FitSessionsToLab(i);
  }
  // Writes the file without the dropped sessions, so they are not reported again at the next
  // start.
  if (dropped) {
    Save();
  }
}

}  // namespace tarnwick::service
