/*
 * Writes the plain-text reports of a check run and of a submission, piece by piece, to the
 * caller's Writer.
 */
#include "app/output_format.h"

#include <cstdint>

#include "base/format.h"

namespace tarnwick::app {
namespace {

std::string_view StatusWord(const json::Value& v) {
  if (v.kind() != json::Value::Kind::kBool) {
    return "UNKNOWN";
  }
  return v.as_bool() ? "PASS" : "FAIL";
}

}  // namespace

void printCheckResult(Writer& out, const checker::Result& result) {
  out.Write("Check result\n");
  out.Write(Format("Timestamp: %s\n", {result.Timestamp}));
  out.Write("Checks:\n");
  // Just a boolean true counts as passed, while the total takes in every entry: true, false and
  // null show as PASS, FAIL and UNKNOWN and give "Summary: 1/3 passed".
  std::int64_t passed = 0;
  for (const auto& [code, value] : result.Checks) {
    if (value.kind() == json::Value::Kind::kBool && value.as_bool()) {
      ++passed;
    }
    out.Write(Format("- %s: %s\n", {code, StatusWord(value)}));
  }
  out.Write(Format("Summary: %d/%d passed\n", {passed, result.Checks.size()}));
  // Without errors the heading is left out too, so the report ends at the summary.
  if (!result.Errors.empty()) {
    out.Write("Errors:\n");
    for (const auto& line : result.Errors) {
      out.Write(Format("- %s\n", {line}));
    }
  }
}

void printSubmitResult(Writer& out, const client::ProgressResponse& check,
                       const client::ProgressResponse& final_response) {
  out.Write("Submit result\n");
  out.Write(Format("Session ID: %s\n", {final_response.LabSessionID}));
  // The doubled %% prints one percent sign: 80 and "ok" give "Check: 80% (ok)".
  out.Write(Format("Check: %d%% (%s)\n", {check.ProgressPercent, check.Status}));
  out.Write(Format("Final: %d%% (%s)\n", {final_response.ProgressPercent, final_response.Status}));
}

}  // namespace tarnwick::app
