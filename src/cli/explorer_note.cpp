/*
 * Combines facts the caller has gathered, so a single argument or redirected stream gives false.
 */
#include "cli/explorer_note.h"

namespace tarnwick::cli {

bool ShowExplorerNote(const std::vector<std::string>& args, const platform::ConsoleFacts& console) {
  return args.empty() && console.alone && console.stdin_is_console && console.stdout_is_console &&
         console.stderr_is_console;
}

}  // namespace tarnwick::cli
