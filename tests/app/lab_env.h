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
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#ifdef _WIN32
#include "windows/processes.h"
#endif

namespace tarnwick::testing {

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

  // The lab contexts a test can start from.
  enum class Setup {
    kReady,         // session.token "lab-tok" and meta.json naming "s-1"
    kEnvToken,      // LAB_SESSION_TOKEN "env-tok" and meta.json naming "s-1"
    kNoToken,       // meta.json only
    kNoMeta,        // session.token only
    kBrokenMeta,    // session.token and a meta.json that is not JSON
    kMetaWithoutID  // session.token and a meta.json without the id
  };
  void Prepare(Setup setup) {
    switch (setup) {
      case Setup::kReady:
        Prepare("s-1", "lab-tok");
        break;
      case Setup::kEnvToken:
        WriteMeta(R"({"lab_session_id":"s-1"})");
        token_env.Set("env-tok");
        break;
      case Setup::kNoToken:
        WriteMeta(R"({"lab_session_id":"s-1"})");
        break;
      case Setup::kNoMeta:
        WriteToken("lab-tok");
        break;
      case Setup::kBrokenMeta:
        WriteToken("lab-tok");
        WriteMeta("{");
        break;
      case Setup::kMetaWithoutID:
        WriteToken("lab-tok");
        WriteMeta(R"({"id":"s-1"})");
        break;
    }
  }

  // The environment a child tarnwick needs to see this machine.
  EnvChanges ChildEnv() const {
    return {{"HOME", dir.Join("home")}, {"LAB_SESSION_TOKEN", std::nullopt}};
  }

  TempDir dir;
  ScopedEnv home{"HOME", dir.Join("home")};
  ScopedEnv token_env{"LAB_SESSION_TOKEN", std::nullopt};
};

// A check script for this system's shell: bash, or PowerShell on Windows
// (under Wine, the stand-in powershell.exe from tests/windows runs it).
inline std::string Script(std::string bash, std::string powershell) {
#ifdef _WIN32
  (void)bash;
  return powershell;
#else
  (void)powershell;
  return bash;
#endif
}

inline std::string PassingScript() {
  return Script("true", "exit 0");
}
inline std::string FailingScript() {
  return Script("false", "exit 1");
}

// The line end that a script's shell writes: PowerShell ends its lines with
// CRLF.
inline std::string ScriptLineEnd() {
  return Script("\n", "\r\n");
}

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
    requests_.clear();
    ports_.clear();
  }

  // The requests since the last Reset, in arrival order, bodies included.
  std::vector<RecordedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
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
    Route("GET", ".*", &LabService::unknown_);
    Route("POST", ".*", &LabService::unknown_);
    server_.Start();
  }

  void Route(const std::string& method, const std::string& pattern, Answer LabService::*answer) {
    auto handler = [this, answer](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(RecordedRequest::From(req));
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
  Answer unknown_{404, R"({"error":{"code":"not_found","message":"no such endpoint"}})"};
  std::vector<RecordedRequest> requests_;
  std::vector<int> ports_;
};

// The requests as "METHOD TARGET" lines, the body after a blank when there
// is one.
inline std::vector<std::string> Calls(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> calls;
  for (const auto& r : requests) {
    calls.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  }
  return calls;
}

// `text` with every occurrence of `from` replaced by `to`.
inline std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// True when `s` starts with a UTC time to whole seconds, such as
// "2024-05-01T10:00:00Z".
inline bool StartsWithTimestamp(std::string_view s) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() < kShape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool ok = kShape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kShape[i];
    if (!ok) {
      return false;
    }
  }
  return true;
}

inline bool IsTimestamp(std::string_view s) {
  return s.size() == 20 && StartsWithTimestamp(s);
}

// `text` with every such time replaced by "{ts}".
inline std::string MaskTimestamps(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (StartsWithTimestamp(std::string_view(text).substr(i))) {
      out += "{ts}";
      i += 20;
    } else {
      out += text[i++];
    }
  }
  return out;
}

#ifndef _WIN32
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
#endif

}  // namespace tarnwick::testing
