/*
 * Passes the arguments and both output streams to RunService and returns its result.
 */
#include "platform/stdio.h"
#include "service/config.h"

int main(int argc, char** argv) {
  namespace tw = tarnwick;
  return tw::service::RunService(tw::platform::Arguments(argc, argv), tw::platform::Stdout(),
                                 tw::platform::Stderr());
}
