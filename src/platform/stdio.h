#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/io.h"

namespace tarnwick::platform {

// Unbuffered writers on the process's standard output and standard error.
// Each Write reaches the stream at once. A write that fails is not retried,
// and the stream takes nothing more after it; what happened to standard
// output is kept for StdoutFailure.
Writer& Stdout();
Writer& Stderr();

// The first failure of a write to standard output.
struct OutputFailure {
  // The reader went away before the end (a pipe closed early, as by
  // `| head -1`: EPIPE; a broken pipe on Windows).
  bool reader_gone = false;
  // The system's text for the failure, such as "No space left on device".
  std::string message;
};

// The failure that ended writing to standard output, or nullopt while every
// write went through.
std::optional<OutputFailure> StdoutFailure();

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
