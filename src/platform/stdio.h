#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace tarnwick::platform {

// Unbuffered writers on the process's standard output and standard error.
// Each Write reaches the stream at once; failures are ignored.
Writer& Stdout();
Writer& Stderr();

// Standard error without the terminal filter: for tarnwick's own control
// output (the status line that redraws itself with carriage returns), never
// for text that came from elsewhere.
Writer& StderrRaw();

// Standard output without the terminal filter: for tarnwick's own control
// output (colour), never for text that came from elsewhere.
Writer& StdoutRaw();

// The process arguments without the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace tarnwick::platform
