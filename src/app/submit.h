#pragma once

#include <string_view>

#include "app/common.h"
#include "base/context.h"
#include "base/io.h"
#include "checker/result.h"
#include "client/client.h"

namespace tarnwick::app {

// Posts the boolean entries of `result` as the session's check results, then
// submits the session, and writes both progress records to `out` as the
// submit report or as {"check":...,"final":...}. A failed call ends with exit
// code 1 and its error, writes nothing, and skips the calls after it.
CommandResult submitResult(const Context& ctx, const client::Client& api,
                           std::string_view labSessionID, std::string_view labToken,
                           const checker::Result& result, Writer& out, OutputFormat format);

// As submitResult, with the lab token and the session id of this machine's
// lab context (exit code 2 without a lab token).
CommandResult runSubmitWithResult(const Context& ctx, const client::Client& api,
                                  const checker::Result& result, Writer& out, OutputFormat format);

// As runSubmitWithResult, writing nothing.
CommandResult runSubmitWithResultSilent(const Context& ctx, const client::Client& api,
                                        const checker::Result& result);

}  // namespace tarnwick::app
