#include "app/reports.h"

#include <cstdint>
#include <string>

#include "app/colour.h"
#include "base/format.h"

namespace tarnwick::app {
namespace {

std::string_view StatusWord(const json::Value& v) {
  if (v.kind() != json::Value::Kind::kBool) {
    return "UNKNOWN";
  }
  return v.as_bool() ? "PASS" : "FAIL";
}

Colour StatusColour(const json::Value& v) {
  if (v.kind() != json::Value::Kind::kBool) {
    return Colour::kYellow;
  }
  return v.as_bool() ? Colour::kGreen : Colour::kRed;
}

// `line` with every line after its first indented under the task's code, as
// a person at a terminal reads it best.
std::string IndentFollowingLines(std::string_view line) {
  std::string out;
  for (char c : line) {
    out += c;
    if (c == '\n') {
      out += "  ";
    }
  }
  return out;
}

}  // namespace

void printCheckResult(Writer& out, const checker::Result& result) {
  // A terminal gets the status words in colour and the lines of a long
  // message under their task; anything else gets the plain report.
  Painter paint(out);
  out.Write("Check result\n");
  out.Write(Format("Timestamp: %s\n", {result.Timestamp}));
  out.Write("Checks:\n");
  std::int64_t passed = 0;
  for (const auto& [code, value] : result.Checks) {
    if (value.kind() == json::Value::Kind::kBool && value.as_bool()) {
      ++passed;
    }
    out.Write(Format("- %s: ", {code}));
    paint.Write(StatusColour(value), StatusWord(value));
    out.Write("\n");
  }
  out.Write(Format("Summary: %d/%d passed\n", {passed, result.Checks.size()}));
  if (!result.Errors.empty()) {
    out.Write("Errors:\n");
    for (const auto& line : result.Errors) {
      out.Write(Format("- %s\n", {paint.terminal() ? IndentFollowingLines(line) : line}));
    }
  }
}

void printSubmitResult(Writer& out, const client::ProgressResponse& check,
                       const client::ProgressResponse& final_response) {
  out.Write("Submit result\n");
  out.Write(Format("Session ID: %s\n", {final_response.LabSessionID}));
  out.Write(Format("Check: %d%% (%s)\n", {check.ProgressPercent, check.Status}));
  out.Write(Format("Final: %d%% (%s)\n", {final_response.ProgressPercent, final_response.Status}));
}

}  // namespace tarnwick::app
