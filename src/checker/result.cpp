/*
 * Turns a Result into JSON text and back through the JSON layer, handing its errors to the caller.
 */
#include "checker/result.h"

#include "base/json_fields.h"

namespace tarnwick::checker {

tarnwick::ErrorOr<std::string> Encode(const Result& result, json::Encoder::Style style) {
  json::Encoder enc(style);
  json::EncodeValue(enc, result);
  return enc.Take();
}

tarnwick::ErrorOr<Result> Decode(std::string_view text) {
  Result result;
  TW_RETURN_IF_ERROR(json::DecodeRecord(text, result));
  return result;
}

}  // namespace tarnwick::checker
