#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunSubmit(const Context&, const std::vector<std::string>&, const GlobalOptions&,
                       Writer&, Writer&) {
  return Exit(kExitFailure, Error("submit: not implemented yet"));
}

}  // namespace tarnwick::app
