#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_fields.h"

namespace tarnwick::checker {

// The outcome of one check run.
struct Result {
  // Task code to outcome. A run stores booleans (true: the task's script
  // passed); a result read back from a file keeps every value as read.
  // Ordered by the bytes of the code, as every output lists them.
  std::map<std::string, json::Value> Checks;
  // When the run ended, RFC 3339 in UTC to whole seconds; carried unchanged.
  std::string Timestamp;
  // One line per task that did not pass, in the order the tasks ran: the
  // code, ": " and the failure's message. Left out of the JSON when empty.
  std::vector<std::string> Errors;
};

constexpr auto FieldsOf(const Result*) {
  return std::tuple{json::Key("checks", &Result::Checks),
                    json::Key("timestamp", &Result::Timestamp),
                    json::Key("errors", &Result::Errors, json::Written::kUnlessEmpty)};
}

// `result` as JSON, without a line break at the end: compact, or indented by
// two blanks per level with kIndented.
tarnwick::ErrorOr<std::string> Encode(const Result& result, json::Encoder::Style style);

// Reads a result saved by Encode. The text must hold one JSON value: an
// object (keys matched without regard to case, others ignored) or null,
// which gives an empty result. "checks" must be an object (its values are
// kept whatever their kind), "timestamp" a string, "errors" a list of
// strings; null leaves a field empty. Errors carry the JSON reader's message.
tarnwick::ErrorOr<Result> Decode(std::string_view text);

}  // namespace tarnwick::checker
