#include "app/commands.h"

namespace tarnwick::app {

CommandResult RunAuthStatus(const GlobalOptions&, Writer&) {
  return Exit(kExitFailure, Error("auth status: not implemented yet"));
}

}  // namespace tarnwick::app
