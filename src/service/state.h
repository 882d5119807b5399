#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "client/records.h"
#include "service/lab_file.h"
#include "service/state_file.h"

namespace tarnwick::service {

// A refusal of a request: the HTTP status and the error envelope's code and
// message.
struct ApiFailure {
  int status = 0;
  std::string code;
  std::string message;
};

template <class T>
using Answer = std::expected<T, ApiFailure>;

// What the service does with a device sign-in on its own, for scripts and
// tests: nothing (a person decides on the verification page), approve it or
// deny it once it has been polled for the first time.
enum class AutoDecision { kNone, kApprove, kDeny };

// A decision taken on the verification page.
enum class Decision { kApprove, kDeny };

struct ServiceSettings {
  std::string base_url;                               // where clients reach us, no trailing "/"
  std::int64_t access_token_ttl = 3600;               // seconds
  std::int64_t session_ttl = std::int64_t{4} * 3600;  // seconds a lab token stays valid
  std::int64_t device_code_ttl = 600;                 // seconds
  std::int64_t poll_interval = 5;                     // seconds between two device polls
  AutoDecision auto_decision = AutoDecision::kNone;
  std::string username = "learner";
  std::string email = "learner@example.com";
  // Where sign-ins and lab sessions are kept across restarts; empty keeps
  // them in memory only.
  std::string state_file;
};

// The wall clock, injectable so that tests can step over an expiry.
using Clock = std::function<Time()>;

// Where the service tells its operator what happened besides requests: a lab
// file reloaded or refused, a state file that could not be written. Called
// with one line of text, without its line feed.
using Notes = std::function<void(const std::string&)>;

// The learner's progress in percent: the share of a lab's tasks whose latest
// result passed, rounded down, so that 100 means every task passed.
std::int64_t ProgressPercent(std::size_t passed, std::size_t total);

// Everything the service knows: the labs, the device sign-ins, the tokens
// and the lab sessions, in memory and, with a state file, on disk. Every
// operation takes the one lock, so the HTTP handlers may call it from any
// thread. Tokens are compared exactly; none of them is ever part of a
// failure's message or a note.
//
// Labs that came from files follow their files: a request that needs a lab
// first looks at its file's modification time and size, and reads a changed
// file again. A valid new version takes effect at once (sessions keep the
// results of the task codes it still has); a refused one, or a removed file,
// is noted and the last good version stays in use.
class ServiceState {
 public:
  // With `settings.state_file`, the state is read from it (a missing file is
  // created) and written back after every change; a file that cannot be
  // read, is damaged or has another format version fails here.
  static ErrorOr<std::unique_ptr<ServiceState>> Create(ServiceSettings settings,
                                                       std::vector<LabDefinition> labs,
                                                       Clock clock = Time::Now,
                                                       Notes notes = nullptr);

  const ServiceSettings& settings() const { return settings_; }

  // Device sign-in.
  Answer<client::DeviceStartResponse> StartDevice(std::string_view client_id);
  Answer<client::DeviceTokenResponse> PollDeviceToken(std::string_view device_code);
  // Approves or denies the sign-in of a user code as typed on the page.
  Answer<void> DecideUserCode(std::string_view user_code, Decision decision);
  // A single-use token for one verification form, so that another web site
  // cannot submit the form on the learner's behalf.
  Answer<std::string> NewFormToken();
  bool UseFormToken(std::string_view token);

  // Trades a refresh token for new tokens; the old refresh token stops
  // working at once.
  Answer<client::DeviceTokenResponse> Refresh(std::string_view refresh_token);

  // The user's own requests, with the user access token.
  Answer<client::MeResponse> Me(std::string_view access_token);
  Answer<client::StartLabResponse> StartLab(std::string_view access_token,
                                            const client::StartLabRequest& req);

  // The lab session's requests, with its lab token.
  Answer<client::TaskCheckerResponse> Checkers(std::string_view lab_token,
                                               std::string_view session_id, std::string_view os);
  Answer<client::ProgressResponse> RecordCheck(std::string_view lab_token,
                                               std::string_view session_id,
                                               const std::map<std::string, bool>& results);
  Answer<client::ProgressResponse> Submit(std::string_view lab_token, std::string_view session_id);

 private:
  enum class GrantState { kPending, kApproved, kDenied, kIssued };
  struct DeviceGrant {
    std::string user_code;
    Time expires_at;
    std::optional<Time> last_poll;
    GrantState state = GrantState::kPending;
  };
  struct AccessToken {
    std::string user_id;
    Time expires_at;
  };
  struct Session {
    std::string id;
    std::size_t lab = 0;  // index into labs_; a lab keeps its place across reloads
    std::string user_id;
    std::string lab_token;
    Time expires_at;
    std::string mode;
    std::string status;
    std::uint64_t started = 0;            // order of starting, to resume the latest
    std::map<std::string, bool> results;  // latest result per task code
  };

  // A lab and the file it follows.
  struct LabSource {
    LabDefinition lab;                        // the last good version
    std::optional<platform::FileStamp> seen;  // the version last looked at
    bool gone = false;                        // the file's absence was noted
  };

  ServiceState(ServiceSettings settings, std::vector<LabDefinition> labs, Clock clock, Notes notes,
               std::string user_id);

  Answer<client::DeviceTokenResponse> IssueTokens();
  Answer<std::string> UserOf(std::string_view access_token) const;
  Answer<Session*> SessionOf(std::string_view lab_token, std::string_view session_id);
  std::optional<std::size_t> FindLab(const client::StartLabRequest& req, ApiFailure& why) const;
  client::ProgressResponse Progress(const Session& s) const;
  void Prune(const Time& now);

  // Reads the file of labs_[i] again when it changed; true when a new
  // version was taken.
  bool Reload(std::size_t i);
  void ReloadAll();
  // Drops the results of task codes that lab `i` no longer has, and sets
  // the status of its checked sessions to match their progress.
  void FitSessionsToLab(std::size_t i);
  void Note(const std::string& line) const;
  // Writes the state file, when there is one; a failure is noted.
  void Save();
  SavedState Snapshot() const;
  void Restore(const SavedState& saved);

  const ServiceSettings settings_;
  std::vector<LabSource> labs_;
  const Clock clock_;
  const Notes notes_;
  std::string user_id_;

  std::mutex mu_;
  std::unordered_map<std::string, DeviceGrant> grants_;      // by device code
  std::unordered_map<std::string, std::string> user_codes_;  // user code -> device code
  std::unordered_map<std::string, Time> form_tokens_;        // -> expiry
  std::unordered_map<std::string, AccessToken> access_tokens_;
  std::unordered_map<std::string, std::string> refresh_tokens_;  // -> user id
  std::map<std::string, Session> sessions_;                      // by session id
  std::unordered_map<std::string, std::string> lab_tokens_;      // -> session id
  std::uint64_t sessions_started_ = 0;
};

}  // namespace tarnwick::service
