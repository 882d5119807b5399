#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunCheck(const Context&, const std::vector<std::string>&, const GlobalOptions&,
                       Writer&, Writer&) {
  return Exit(kExitFailure, Error("check: not implemented yet"));
}

}  // namespace tarnwick::app
