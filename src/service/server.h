#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "service/lab_file.h"
#include "service/state.h"

namespace tarnwick::service {

// The local lab service: an HTTP server on 127.0.0.1 that serves the whole
// API from memory (and a state file, when the settings name one). It writes one line per request to
// `log`, naming the method, the path without its query, the status and the error code; never a
// header, a body or a query, so no token reaches the log.
class LabService {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port). `settings.base_url` is set
  // here from the bound address. `log` must outlive the service.
  static ErrorOr<std::unique_ptr<LabService>> Bind(ServiceSettings settings,
                                                   std::vector<LabDefinition> labs, int port,
                                                   Writer& log, Clock clock = Time::Now);
  ~LabService();
  LabService(const LabService&) = delete;
  LabService& operator=(const LabService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const { return state_->settings().base_url; }
  ServiceState& state() { return *state_; }

  // Answers requests until Stop(); blocks. Fails when serving cannot go on.
  ErrorOr<void> Serve();
  // Serves on a background thread until Stop() or destruction.
  void Start();
  void Stop();

 private:
  LabService(Writer& log) : log_(&log) {}
  void Log(const httplib::Request& req, const httplib::Response& res);
  // Writes a line about something other than a request, such as a reloaded
  // lab file.
  void Note(const std::string& text);

  httplib::Server server_;
  std::unique_ptr<ServiceState> state_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> loop_ended_{false};
  Writer* log_;
  std::mutex log_mu_;
};

}  // namespace tarnwick::service
