#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"

namespace tarnwick::platform {

// How RunCaptured treats a child.
struct CaptureOptions {
  // After the child's main process has ended, how long to keep reading output
  // that processes it started still hold open before they are killed.
  std::chrono::milliseconds linger{2000};
  // How much of the output is kept: the first `keep_head` and the last
  // `keep_tail` bytes. The rest is read and dropped, so the child never
  // blocks on a full pipe and our memory stays flat.
  std::size_t keep_head = std::size_t{64} * 1024;
  std::size_t keep_tail = std::size_t{64} * 1024;
};

// The outcome of one child process run by RunCaptured.
struct CapturedRun {
  bool started = false;  // false when the program could not be started
  int exit_code = -1;    // the exit status; -1 when not started or killed by a signal
  // Standard output and standard error, interleaved as written; when longer
  // than the kept parts, the head, a line "[... N bytes left out ...]" and
  // the tail.
  std::string output;
  bool timed_out = false;  // `ctx` was done before the child ended (it was then killed)
};

// Runs `argv[0]`, found by the system's FindProgram (absolute PATH entries
// only: search_path_posix.h, search_path_windows.h), with the rest of `argv`
// as its arguments, and waits for it. The child inherits our
// environment and working directory; its standard input is the null device
// and its standard output and standard error share one capture.
//
// Everything the child starts belongs to it: at `ctx`'s deadline (or when
// `ctx` is cancelled) all of it is killed, and so is whatever is left once
// the main process has ended (after at most `options.linger` of waiting for
// their output). On Linux that includes processes that left the child's
// process group or session. If this process is interrupted, terminated or
// quit while the child runs, the child and everything it started are killed
// first. On Linux they are killed also when this process ends in a way that
// runs none of its code (SIGKILL, a crash): see StartSupervised. The thread
// that calls RunCaptured must be the one that waits, as it is.
//
// Nothing is started when `ctx` is already done. Returns only after the
// child has been reaped.
CapturedRun RunCaptured(const std::vector<std::string>& argv, const Context& ctx,
                        const CaptureOptions& options = {});

// Where a command line is longer than the system lets a program be started
// with: the length of the part that is too long and the longest it may be,
// counted as the system counts (`unit`).
struct CommandLineExcess {
  std::size_t length = 0;
  std::size_t limit = 0;
  const char* unit = "bytes";
};

// Whether RunCaptured could hand `argv` to a program; nullopt when it fits.
// It counts with this machine's numbers by the rules of script_command.h.
std::optional<CommandLineExcess> CommandLineTooLong(const std::vector<std::string>& argv);

}  // namespace tarnwick::platform
