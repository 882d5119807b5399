#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"

namespace tarnwick::platform {

// How RunCaptured treats a child.
struct CaptureOptions {
  // After the child's main process has ended, how long to keep reading output
  // that processes it started still hold open before they are killed.
  std::chrono::milliseconds linger{2000};
};

// The outcome of one child process run by RunCaptured.
struct CapturedRun {
  bool started = false;    // false when the program could not be started
  int exit_code = -1;      // the exit status; -1 when not started or killed by a signal
  std::string output;      // standard output and standard error, interleaved as written
  bool timed_out = false;  // `ctx` was done before the child ended (it was then killed)
};

// Runs `argv[0]`, found through the executable search path, with the rest of
// `argv` as its arguments, and waits for it. The child inherits our
// environment and working directory; its standard input is the null device
// and its standard output and standard error share one capture.
//
// Everything the child starts belongs to it: at `ctx`'s deadline (or when
// `ctx` is cancelled) all of it is killed, and so is whatever is left once
// the main process has ended (after at most `options.linger` of waiting for
// their output). If this process is interrupted or terminated while the child
// runs, the child and everything it started are killed first.
//
// Nothing is started when `ctx` is already done. Returns only after the
// child has been reaped.
CapturedRun RunCaptured(const std::vector<std::string>& argv, const Context& ctx,
                        const CaptureOptions& options = {});

}  // namespace tarnwick::platform
