#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunStart(const Context&, const std::vector<std::string>&, const GlobalOptions&,
                       Writer&, Writer&) {
  return Exit(kExitFailure, Error("start: not implemented yet"));
}

}  // namespace tarnwick::app
