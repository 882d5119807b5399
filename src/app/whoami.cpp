#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunWhoAmI(const Context&, const std::vector<std::string>&, const GlobalOptions&,
                       Writer&, Writer&) {
  return Exit(kExitFailure, Error("whoami: not implemented yet"));
}

}  // namespace tarnwick::app
