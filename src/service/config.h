#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "service/state.h"

namespace tarnwick::service {

inline constexpr int kDefaultPort = 8787;

// The service's command line: options, then one or more lab definition
// files.
struct ServiceConfig {
  int port = kDefaultPort;
  ServiceSettings settings;  // base_url is set once the port is bound
  std::vector<std::string> lab_files;
  bool check = false;   // check the lab files and exit, serving nothing
  bool strict = false;  // with check: warnings fail the check too
};

// Parses `args` (without the program name). On a usage error the option set
// has written its message and usage block to `err`; the error is returned.
ErrorOr<ServiceConfig> ParseServiceArgs(const std::vector<std::string>& args, Writer& err);

// The whole program: parses `args`, loads the lab files and the state file,
// binds the port, prints the service's address as the first line of `out`,
// and serves until the process is stopped. Returns the exit code: 0 after -h,
// 2 for a usage error, 1 when a lab file or the state file is refused or the
// port cannot be bound. With -check it only checks the lab files (see
// CheckLabFiles).
int RunService(const std::vector<std::string>& args, Writer& out, Writer& err);

}  // namespace tarnwick::service
