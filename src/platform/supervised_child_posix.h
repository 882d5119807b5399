#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tarnwick::platform {

// A child started by StartSupervised.
struct SupervisedChild {
  // The process to wait for and reap; it ends when the program ends, with
  // the program's exit status (or the signal that killed it). -1 when nothing
  // was started.
  pid_t main = -1;
  // The program's own process group: kill(-group, …) reaches the program and
  // everything it started that stayed in the group.
  pid_t group = -1;
};

// Starts `argv`, found by FindProgram (search_path_posix.h), in a process
// group of its own with standard input from /dev/null, both output streams
// on `out_fd` and the signal mask `child_mask`.
//
// On Linux the program cannot outlive this process, however this process
// ends (SIGKILL included): it runs under a small supervisor, a fork of this
// process that is its parent and `main` here, in a process group of its own
// so that a kill of this process's whole group misses it. It asks the kernel
// for a signal when the thread that called StartSupervised dies
// (PR_SET_PDEATHSIG; that thread must wait for `main`, as RunCaptured does)
// and looks at its parent once a second besides. When this process is gone
// it kills the program's group, then every process that the group's deaths
// hand to it (it is a child subreaper), and ends. While this process lives
// the supervisor only mirrors the program's end.
//
// Elsewhere (macOS has no PR_SET_PDEATHSIG) `main` is the program itself,
// started with posix_spawn, and it outlives a killed caller; a supervisor
// there would watch its parent with kqueue (EVFILT_PROC, NOTE_EXIT).
//
// `main` is -1 when the program could not be started (not found, not
// executable); nothing is left to wait for then.
SupervisedChild StartSupervised(const std::vector<std::string>& argv, int out_fd,
                                const sigset_t& child_mask);

}  // namespace tarnwick::platform
