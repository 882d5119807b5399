#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace tarnwick::app {

// The colours tarnwick uses on a terminal: PASS and ok green, FAIL and fail
// red, warnings and UNKNOWN yellow, hints dim.
enum class Colour { kGreen, kRed, kYellow, kDim };

// The environment that chooses colour.
struct ColourEnv {
  std::optional<std::string> no_color;        // NO_COLOR
  std::optional<std::string> term;            // TERM
  std::optional<std::string> clicolor_force;  // CLICOLOR_FORCE
  std::optional<std::string> clicolor;        // CLICOLOR
};

// Whether a stream gets colour. Never off a terminal, so that pipes and
// files get exactly the same bytes whatever the environment; never when
// NO_COLOR is set to anything but the empty string. On a terminal colour is
// shown unless TERM is "dumb" or CLICOLOR is "0"; CLICOLOR_FORCE=1 shows it
// there all the same.
bool ColourChosen(bool is_terminal, const ColourEnv& env);

// Writes text to one of the process's output streams, in colour when that
// stream is a terminal that gets colour (ColourChosen, with the process's
// environment). Any other writer (a buffer, a file) gets the text alone.
// The text goes through `out`, so control characters in it are still shown
// as escapes; only the colour codes go to the terminal as they are.
//
// For example, a hint after an error line:
//   Painter(errOut).Write(Colour::kDim, "hint: run `tarnwick login`\n");
class Painter {
 public:
  explicit Painter(Writer& out);

  // True when `out` is standard output or standard error and a terminal,
  // coloured or not: where text may be laid out for a person.
  bool terminal() const { return terminal_; }
  // True when Write(Colour, ...) adds colour.
  bool colour() const { return raw_ != nullptr; }

  void Write(std::string_view text) { out_.Write(text); }
  // `text` in colour `c`; a final line feed comes after the colour ends.
  void Write(Colour c, std::string_view text);

 private:
  Writer& out_;
  Writer* raw_ = nullptr;  // the unfiltered stream, when coloured
  bool terminal_ = false;
};

}  // namespace tarnwick::app
