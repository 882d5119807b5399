#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunLogin(const Context&, const std::vector<std::string>&, const GlobalOptions&,
                       Writer&, Writer&) {
  return Exit(kExitFailure, Error("login: not implemented yet"));
}

}  // namespace tarnwick::app
