#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "platform/process.h"

namespace tarnwick::platform {

// The system's part of RunCaptured, which calls it only with a non-empty
// `argv` and a `ctx` that is not done yet: finds and starts the program,
// captures its output and waits for it as RunCaptured describes.
CapturedRun RunChild(const std::vector<std::string>& argv, const Context& ctx,
                     const CaptureOptions& options);

}  // namespace tarnwick::platform
