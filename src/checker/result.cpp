#include "checker/result.h"

#include "base/format.h"

namespace tarnwick::checker {
namespace {

Error KindError(const json::Value& v, std::string_view key, std::string_view type) {
  return Errorf("json: cannot decode %s into field %q of type %s",
                {json::KindName(v.kind()), key, type});
}

tarnwick::ErrorOr<void> ReadChecks(const json::Value& v, std::map<std::string, json::Value>& out) {
  if (v.kind() != json::Value::Kind::kObject) {
    return Fail(KindError(v, "checks", "object"));
  }
  out.clear();
  for (const auto& [code, value] : v.members()) {
    out[code] = value;  // a repeated code: the last one wins
  }
  return {};
}

tarnwick::ErrorOr<void> ReadErrors(const json::Value& v, std::vector<std::string>& out) {
  if (v.kind() != json::Value::Kind::kArray) {
    return Fail(KindError(v, "errors", "list of strings"));
  }
  out.clear();
  for (const json::Value& item : v.items()) {
    std::string line;
    TW_RETURN_IF_ERROR(json::ReadString(item, "errors", line));
    out.push_back(std::move(line));
  }
  return {};
}

}  // namespace

tarnwick::ErrorOr<std::string> Encode(const Result& result, json::Encoder::Style style) {
  json::Encoder enc(style);
  enc.BeginObject();
  enc.Key("checks").BeginObject();
  for (const auto& [code, value] : result.Checks) {
    enc.Key(code).Write(value);
  }
  enc.EndObject();
  enc.Key("timestamp").String(result.Timestamp);
  if (!result.Errors.empty()) {
    enc.Key("errors").BeginArray();
    for (const auto& line : result.Errors) {
      enc.String(line);
    }
    enc.EndArray();
  }
  enc.EndObject();
  return enc.Take();
}

tarnwick::ErrorOr<Result> Decode(std::string_view text) {
  TW_ASSIGN_OR_RETURN(json::Value value, json::Parse(text));
  Result result;
  TW_RETURN_IF_ERROR(json::ReadObject(
      value, {
                 {"checks", [&](const json::Value& v) { return ReadChecks(v, result.Checks); }},
                 {"timestamp",
                  [&](const json::Value& v) {
                    return json::ReadString(v, "timestamp", result.Timestamp);
                  }},
                 {"errors", [&](const json::Value& v) { return ReadErrors(v, result.Errors); }},
             }));
  return result;
}

}  // namespace tarnwick::checker
