#pragma once

#include <string>
#include <vector>

#include "app/common.h"
#include "base/context.h"
#include "base/io.h"

namespace tarnwick::app {

// Command handlers. Each parses `args` (the words after the command word)
// with its own option set, writes its normal output to `out` and its option
// errors and usage to `errOut`, and returns its exit code and error; it never
// prints its own failure.
CommandResult RunLogin(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunStart(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunWhoAmI(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunCheck(const Context& ctx, const std::vector<std::string>& args,
                       const GlobalOptions& opts, Writer& out, Writer& errOut);
CommandResult RunSubmit(const Context& ctx, const std::vector<std::string>& args,
                        const GlobalOptions& opts, Writer& out, Writer& errOut);
// `auth status`: prints where tokens would come from; never fails.
CommandResult RunAuthStatus(const GlobalOptions& opts, Writer& out);

}  // namespace tarnwick::app
