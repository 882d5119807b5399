#pragma once

#include "base/io.h"
#include "checker/result.h"
#include "client/records.h"

namespace tarnwick::app {

// The human reports of check and submit. Whether a command writes its report
// or its record's JSON is chosen in common.h (OutputFormat, PrintRecord).

// Writes the human check report: the timestamp, one "- CODE: PASS|FAIL|UNKNOWN"
// line per task in code order, the summary and, when there are any, the error
// lines.
void printCheckResult(Writer& out, const checker::Result& result);

// Writes the four-line human submit report. The session id shown is the one
// of the final response.
void printSubmitResult(Writer& out, const client::ProgressResponse& check,
                       const client::ProgressResponse& final_response);

}  // namespace tarnwick::app
