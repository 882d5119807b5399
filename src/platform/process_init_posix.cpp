#include <signal.h>

#include "platform/process_init.h"

namespace tarnwick::platform {
namespace {

extern "C" void IgnoreSignal(int) {}

}  // namespace

void InitProcess() {
  // A write to a closed pipe raises SIGPIPE, which would end the process; the
  // writers ignore the EPIPE error instead. An empty handler rather than
  // SIG_IGN: an ignored signal stays ignored in the programs we start (check
  // scripts, the browser), while a caught one is reset to the default by exec.
  //
  // A write past the file size limit (ulimit -f) raises SIGXFSZ, which would
  // end the process in the middle of a save; caught the same way, the write
  // fails with EFBIG and the save reports it like a full disk, keeping the
  // stored file.
  struct sigaction sa {};
  sa.sa_handler = IgnoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &sa, nullptr);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace tarnwick::platform
