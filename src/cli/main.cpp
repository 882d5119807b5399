/*
 * Hands the arguments to run, whose result becomes the exit code.
 */
#include "cli/run.h"
#include "platform/stdio.h"

int main(int argc, char** argv) {
  return tarnwick::cli::run(tarnwick::platform::Arguments(argc, argv));
}
