#include "cli/explorer_note.h"

namespace tarnwick::cli {

bool ShowExplorerNote(const std::vector<std::string>& args, bool alone_on_console) {
  return args.empty() && alone_on_console;
}

}  // namespace tarnwick::cli
