#pragma once

#include <string>
#include <string_view>

#include "base/io.h"

namespace tarnwick {

// Makes text safe to show on a terminal, where text from the service, a
// script or the user could otherwise move the cursor, retitle the window or
// clear the screen. Control characters are shown as escapes instead:
// C0 controls other than line feed and tab, and DEL, as \xHH (so ESC is
// \x1b and CR is \x0d); C1 controls U+0080 to U+009F as \u0080 to \u009f;
// the characters that set a writing direction (Unicode's Bidi_Control:
// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069), which could
// reorder what the line shows, as \u061c, \u200e, \u202a and so on; bytes
// that are not valid UTF-8 as \xHH. Everything else passes unchanged.
//
// Text may come in pieces that split a UTF-8 character: the start of a
// character cut off at the end of a piece is held back until the next one.
class TerminalSafeFilter {
 public:
  // The safe form of `bytes`, after what was held back from the last piece.
  std::string Feed(std::string_view bytes);
  // What is still held back, in safe form; nothing is held back afterwards.
  std::string Flush();

 private:
  std::string pending_;
};

// `text` as one line in the safe form of TerminalSafeFilter, with line feed
// and tab shown as \x0a and \x09 as well: for a value that must not break
// or stretch the line it is shown in, on a terminal or in a file.
std::string SafeLine(std::string_view text);

// How many columns a terminal gives `text`: most characters take one, East
// Asian wide and fullwidth characters and most emoji two, combining marks,
// zero-width characters and variation selectors none. A byte that is not
// valid UTF-8 counts as one.
std::size_t DisplayColumns(std::string_view text);

// The longest start of `text` that takes at most `columns` columns, ending on
// a whole character (with the combining marks that follow it).
std::string_view CutToColumns(std::string_view text, std::size_t columns);

// A Writer that passes everything through a TerminalSafeFilter to `out`.
// Whatever is still held back is written when it goes.
class TerminalSafeWriter final : public Writer {
 public:
  explicit TerminalSafeWriter(Writer& out) : out_(out) {}
  TerminalSafeWriter(const TerminalSafeWriter&) = delete;
  TerminalSafeWriter& operator=(const TerminalSafeWriter&) = delete;
  ~TerminalSafeWriter() override;

  void Write(std::string_view bytes) override;

 private:
  Writer& out_;
  TerminalSafeFilter filter_;
};

}  // namespace tarnwick
