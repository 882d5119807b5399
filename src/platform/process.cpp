/*
 * Settles an empty argv and an already finished context without starting a child, and leaves other
 * runs to RunChild.
 */
#include "platform/process.h"

#include "platform/run_child.h"

namespace tarnwick::platform {

CapturedRun RunCaptured(const std::vector<std::string>& argv, const Context& ctx,
                        const CaptureOptions& options) {
  if (argv.empty()) {
    return {};
  }
  if (ctx.Done()) {
    CapturedRun run;
    run.timed_out = true;
    return run;
  }
  return RunChild(argv, ctx, options);
}

}  // namespace tarnwick::platform
