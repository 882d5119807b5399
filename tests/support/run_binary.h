#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Outcome of a child process run by RunProgram.
struct ProgramResult {
  int exit_code = -1;  // -1 when killed by a signal or not started
  int signal = 0;      // the signal that ended it, or 0
  std::string out;     // standard output
  std::string err;     // standard error
};

// Environment changes for a child: a value sets the variable, nullopt
// removes it. Everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunOptions {
  EnvChanges env;
  std::string dir;                           // working directory; empty keeps ours
  std::chrono::milliseconds timeout{60000};  // killed (SIGKILL) after this
  // Standard error on a pseudo-terminal in raw mode (bytes arrive as written)
  // instead of a pipe; POSIX systems only.
  bool stderr_terminal = false;
  // Standard output and standard error both on one pseudo-terminal in raw
  // mode, as a person at a terminal sees them: `out` gets both, interleaved
  // as written. POSIX systems only.
  bool output_terminal = false;
};

// Runs `program` with `args` (the program name is added as argv[0]), standard
// input from /dev/null, and collects both output streams separately.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

// Runs the built tarnwick binary.
ProgramResult RunTarnwick(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the built tarnwick binary and of the local lab service.
std::string TarnwickBinary();
std::string ServiceBinary();

}  // namespace tarnwick::testing
