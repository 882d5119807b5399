#pragma once

// Shared by the check, submit and runner tests: a lab machine in a temporary
// directory and a loopback service that hands out task checkers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/lab_context.h"
#include "base/json.h"
#include "base/text.h"
#include "client/records.h"
#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

// Sets one environment variable of this process for the lifetime of the
// object (nullopt unsets it), then restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = ::getenv(name_.c_str())) {
      old_ = v;
    }
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A lab machine: HOME in a temporary directory holding the lab context, the
// fixed fallback directory moved into it, and LAB_SESSION_TOKEN unset.
class LabMachine {
 public:
  LabMachine() { auth::SetLabFallbackDirForTesting(dir.Join("fallback")); }
  ~LabMachine() { auth::SetLabFallbackDirForTesting(""); }
  LabMachine(const LabMachine&) = delete;
  LabMachine& operator=(const LabMachine&) = delete;

  void WriteMeta(const std::string& content) {
    dir.WriteFile("home/.tarnwick/lab/meta.json", content);
  }
  void WriteToken(const std::string& token) {
    dir.WriteFile("home/.tarnwick/lab/session.token", token + "\n");
  }
  // meta.json naming `id` and the lab token `token` in the lab base directory.
  void Prepare(const std::string& id, const std::string& token) {
    WriteMeta("{\"lab_session_id\":" + json::QuoteString(id) + "}");
    WriteToken(token);
  }

  // The environment a child tarnwick needs to see this machine.
  EnvChanges ChildEnv() const {
    return {{"HOME", dir.Join("home")}, {"LAB_SESSION_TOKEN", std::nullopt}};
  }

  TempDir dir;
  ScopedEnv home{"HOME", dir.Join("home")};
  ScopedEnv token_env{"LAB_SESSION_TOKEN", std::nullopt};
};

inline client::TaskChecker Task(std::string code, std::string script, std::int64_t timeout = 10) {
  return client::TaskChecker{"id-" + code, std::move(code), std::move(script), timeout};
}

// The service's answer listing `tasks`.
inline std::string CheckersJSON(const std::string& session,
                                const std::vector<client::TaskChecker>& tasks) {
  json::Encoder enc;
  client::Encode(enc, client::TaskCheckerResponse{session, tasks});
  return enc.Take();
}

// One status and body the service answers with.
struct Answer {
  int status = 200;
  std::string body;
};

// The lab service's three session endpoints on one loopback server that all
// in-process tests share: stopping a server waits for idle keep-alive
// connections, and this process keeps its connection to the service open.
class LabService {
 public:
  static LabService& Get() {
    static LabService* service = new LabService();  // lives until the process ends
    return *service;
  }

  std::string url() const { return server_.url(); }

  // Sets the answers and forgets the requests of earlier tests.
  void Reset(Answer checkers, Answer check = {200, ""}, Answer final_answer = {200, ""}) {
    std::lock_guard<std::mutex> lock(mu_);
    checkers_ = std::move(checkers);
    check_ = std::move(check);
    final_ = std::move(final_answer);
    seen_ = server_.requests().size();
    ports_.clear();
  }

  // The requests since the last Reset, in arrival order.
  std::vector<RecordedRequest> Requests() const {
    auto all = server_.requests();
    std::lock_guard<std::mutex> lock(mu_);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end()};
  }

  // The client ports of the requests since the last Reset, one per request.
  std::vector<int> ClientPorts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ports_;
  }

 private:
  LabService() {
    Route("GET", "/labs/.+/checker", &LabService::checkers_);
    Route("POST", "/labs/.+/check", &LabService::check_);
    Route("POST", "/labs/.+/submit", &LabService::final_);
    server_.Start();
  }

  void Route(const std::string& method, const std::string& pattern, Answer LabService::*answer) {
    auto handler = [this, answer](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ports_.push_back(req.remote_port);
      res.status = (this->*answer).status;
      res.set_content((this->*answer).body, "application/json");
    };
    if (method == "GET") {
      server_.server().Get(pattern, handler);
    } else {
      server_.server().Post(pattern, handler);
    }
  }

  TestServer server_;
  mutable std::mutex mu_;
  Answer checkers_;
  Answer check_;
  Answer final_;
  std::size_t seen_ = 0;
  std::vector<int> ports_;
};

// True while a process whose command line contains `needle` runs (zombies
// do not count).
inline bool ProcessWithArgsRunning(const std::string& needle) {
  auto r = RunProgram("/bin/sh", {"-c", "ps -eo stat=,args="});
  for (std::string_view line : Split(r.out, '\n')) {
    line = TrimSpace(line);
    if (!line.empty() && line[0] != 'Z' && line.find(needle) != std::string_view::npos &&
        line.find("ps -eo") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick::testing
