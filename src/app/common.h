#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/io.h"
#include "client/client.h"

namespace tarnwick::app {

// The global options, handed by value to every handler.
struct GlobalOptions {
  std::string APIURL;  // as supplied, untrimmed; client::Client::New trims it
  bool Insecure = false;
};

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitAuthRequired = 2;
inline constexpr int kExitCheckIncomplete = 3;

// What a command handler returns: an exit code and an optional error, which
// the entry point prints as one line on standard error whatever the code.
struct CommandResult {
  int code = kExitOK;
  std::optional<Error> error;
};

inline CommandResult Exit(int code, Error err) { return CommandResult{code, std::move(err)}; }

// Builds the service client from the global options; New's error unchanged.
Result<client::Client> newAPI(const GlobalOptions& opts);

// A new error from a printf-like format; %w keeps the error reachable.
inline Error errf(std::string_view format, std::initializer_list<FormatArg> args = {}) {
  return Errorf(format, args);
}

// Writes `b`, then one line feed as a second write.
void printJSON(Writer& out, std::string_view b);

}  // namespace tarnwick::app
