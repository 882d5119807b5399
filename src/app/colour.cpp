/*
 * Settles once, when a Painter is built, whether its stream gets colour; each later write follows
 * that choice. Colour codes go to the raw stream and the text to the filtered one, in turn, so the
 * order of the writes decides what is coloured. A writer other than the process's two output
 * streams gets the text alone.
 */
#include "app/colour.h"

#include "platform/env.h"
#include "platform/stdio.h"
#include "platform/terminal.h"

namespace tarnwick::app {
namespace {

std::string_view Code(Colour c) {
  switch (c) {
    case Colour::kGreen:
      return "\x1b[32m";
    case Colour::kRed:
      return "\x1b[31m";
    case Colour::kYellow:
      return "\x1b[33m";
    case Colour::kDim:
      return "\x1b[2m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

bool ColourChosen(bool is_terminal, const ColourEnv& env) {
  if (!is_terminal || (env.no_color && !env.no_color->empty())) {
    return false;
  }
  // Tested before CLICOLOR and TERM, so it outranks both, but NO_COLOR has already won above.
  if (env.clicolor_force && *env.clicolor_force == "1") {
    return true;
  }
  if (env.clicolor && *env.clicolor == "0") {
    return false;
  }
  return !(env.term && *env.term == "dumb");
}

Painter::Painter(Writer& out) : out_(out) {
  bool is_stdout = &out == &platform::Stdout();
  bool is_stderr = &out == &platform::Stderr();
  if (!is_stdout && !is_stderr) {
    return;
  }
  terminal_ = is_stdout ? platform::StdoutIsTerminal() : platform::StderrIsTerminal();
  ColourEnv env{platform::GetEnv("NO_COLOR"), platform::GetEnv("TERM"),
                platform::GetEnv("CLICOLOR_FORCE"), platform::GetEnv("CLICOLOR")};
  if (ColourChosen(terminal_, env) && platform::EnableColourEscapes(is_stdout)) {
    raw_ = is_stdout ? &platform::StdoutRaw() : &platform::StderrRaw();
  }
}

void Painter::Write(Colour c, std::string_view text) {
  if (raw_ == nullptr) {
    out_.Write(text);
    return;
  }
  // The line feed is held back until after the reset: "ok\n" goes out as code, "ok", reset, line
  // feed.
  bool line_end = !text.empty() && text.back() == '\n';
  if (line_end) {
    text.remove_suffix(1);
  }
  raw_->Write(Code(c));
  out_.Write(text);
  raw_->Write(kReset);
  if (line_end) {
    out_.Write("\n");
  }
}

}  // namespace tarnwick::app
