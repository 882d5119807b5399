// The meta.json reader: an id that decodes is trimmed and not blank, and a
// file written with it decodes to the same id.
#include <cstdint>
#include <string>

#include "auth/lab_context.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto id = auth::DecodeLabSessionID(fuzz::AsText(data, size));
  if (!id) {
    Require(!id.error().message().empty(), "an error has a message");
    return 0;
  }
  Require(!id->empty() && TrimSpace(*id) == *id, "the id is trimmed and not blank", *id);
  json::Encoder enc;
  enc.BeginObject().Key("lab_session_id").String(*id).EndObject();
  auto again = auth::DecodeLabSessionID(enc.str());
  Require(again.has_value(), "a written id reads back", enc.str());
  // Bytes that are not UTF-8 are written as U+FFFD, so compare the written form.
  json::Encoder enc2;
  enc2.BeginObject().Key("lab_session_id").String(*again).EndObject();
  Require(enc2.str() == enc.str(), "a written id reads back the same", enc.str());
  return 0;
}
