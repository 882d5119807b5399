/*
 * Turns the service's saved state into indented JSON and back, and moves that text to and from
 * disk. Writing encodes the whole state and hands it to the platform's file save. Reading goes
 * through a size-limited read, a JSON parse and a version check, then a field-by-field decode in
 * which a small wrapper carries the path of each object, so an error can name its place. Decoding
 * stops at the first problem and gives back no partial state. Encoder and decoder repeat the same
 * key names by hand, so a key changed in one must change in the other.
 */
#include "service/state_file.h"

#include "base/format.h"
#include "base/json.h"
#include "platform/fs.h"

namespace tarnwick::service {
namespace {

using json::Value;

// Far above any real state: a development service holds a handful of
// sign-ins and sessions.
constexpr std::size_t kMaxStateFileBytes = std::size_t{64} << 20;

// Apart from an unknown version number, callers describe the expected form here and not the value
// found, because that value may be a token.
Error Problem(std::string_view place, std::string_view problem) {
  return Errorf("%s: %s", {place, problem});
}

// The members of one object of the file, read by key with the place of each
// for messages.
class Object {
 public:
  // An empty `place` marks the top level. The result points into `v`, so the parsed tree must
  // outlive it.
  static ErrorOr<Object> Of(const Value& v, std::string place) {
    if (v.kind() != Value::Kind::kObject) {
      return Fail(Problem(place.empty() ? "top level" : place,
                          Format("must be a JSON object, not %s", {json::KindName(v.kind())})));
    }
    return Object(v, std::move(place));
  }

  // With the place "sessions[2]" the key "mode" gives "sessions[2].mode"; at the top level the key
  // stands alone.
  std::string At(std::string_view key) const {
    return place_.empty() ? std::string(key) : place_ + "." + std::string(key);
  }

  // The value of `key`; an error when it is absent or null.
  ErrorOr<const Value*> Required(std::string_view key) const {
    // Null members are passed over like absent ones, and the first non-null match wins. The
    // pointer returned leads into the parsed tree, not to a copy.
    for (const auto& [k, v] : v_->members()) {
      if (k == key && !v.is_null()) {
        return &v;
      }
    }
    return Fail(Problem(At(key), "is required"));
  }

  // Empty text is an error too. EncodeState does not check for it, so a text field left empty in
  // memory makes a file that will not load.
  ErrorOr<std::string> Text(std::string_view key) const {
    TW_ASSIGN_OR_RETURN(const Value* v, Required(key));
    if (v->kind() != Value::Kind::kString || v->text().empty()) {
      return Fail(Problem(At(key), "must be non-empty text"));
    }
    return v->text();
  }

  // Negative numbers are refused here, which is what lets DecodeState cast the result to an
  // unsigned count without a wrap-around.
  ErrorOr<std::int64_t> Int(std::string_view key) const {
    TW_ASSIGN_OR_RETURN(const Value* v, Required(key));
    std::int64_t n = 0;
    if (!json::ReadInt(*v, key, n) || n < 0) {
      return Fail(Problem(At(key), "must be a whole number of 0 or more"));
    }
    return n;
  }

  // Goes through Text first, so a missing or empty time is reported as such, and only real text
  // reaches the time parser.
  ErrorOr<Time> When(std::string_view key) const {
    TW_ASSIGN_OR_RETURN(std::string text, Text(key));
    auto t = ParseRFC3339(text);
    if (!t) {
      return Fail(Problem(At(key), "must be an RFC 3339 time"));
    }
    return *t;
  }

  // A list member: calls `each` with every element and its place.
  ErrorOr<void> List(
      std::string_view key,
      const std::function<ErrorOr<void>(const Value&, const std::string&)>& each) const {
    // An empty list is fine, but an absent or null one is an error: the encoder writes the
    // brackets even when there is nothing to list.
    TW_ASSIGN_OR_RETURN(const Value* v, Required(key));
    if (v->kind() != Value::Kind::kArray) {
      return Fail(Problem(At(key), "must be a list"));
    }
    for (std::size_t i = 0; i < v->items().size(); ++i) {
      // The first failing element ends the walk. The third element of "sessions" gets the place
      // "sessions[2]", since the index counts from 0.
      TW_RETURN_IF_ERROR(each(v->items()[i], At(key) + "[" + std::to_string(i) + "]"));
    }
    return {};
  }

 private:
  Object(const Value& v, std::string place) : v_(&v), place_(std::move(place)) {}
  // A pointer and not a reference, so an Object can still be assigned; it owns nothing.
  const Value* v_;
  std::string place_;
};

// Times are converted to UTC first, so the file keeps the instant but not the offset it was given
// in. When reads the text back.
void EncodeTime(json::Encoder& enc, std::string_view key, const Time& t) {
  enc.Key(key).String(FormatRFC3339Nano(t.UTC()));
}

}  // namespace

// The Begin and End calls must pair up exactly as nested here. The order of keys does not matter
// to DecodeState, which looks each one up by name.
std::string EncodeState(const SavedState& state) {
  json::Encoder enc(json::Encoder::Style::kIndented);
  enc.BeginObject();
  enc.Key("version").Int(kStateVersion);
  enc.Key("user_id").String(state.user_id);
  // The encoder is given a signed number, so a count must stay below 2^63: a larger one would come
  // out negative and be refused on reading.
  enc.Key("sessions_started").Int(static_cast<std::int64_t>(state.sessions_started));
  enc.Key("access_tokens").BeginArray();
  for (const auto& a : state.access_tokens) {
    enc.BeginObject().Key("token").String(a.token).Key("user_id").String(a.user_id);
    EncodeTime(enc, "expires_at", a.expires_at);
    enc.EndObject();
  }
  enc.EndArray();
  enc.Key("refresh_tokens").BeginArray();
  for (const auto& r : state.refresh_tokens) {
    enc.BeginObject().Key("token").String(r.token).Key("user_id").String(r.user_id).EndObject();
  }
  enc.EndArray();
  enc.Key("sessions").BeginArray();
  for (const auto& s : state.sessions) {
    enc.BeginObject();
    enc.Key("id").String(s.id);
    enc.Key("lab_id").String(s.lab_id);
    enc.Key("lab_slug").String(s.lab_slug);
    enc.Key("user_id").String(s.user_id);
    enc.Key("lab_token").String(s.lab_token);
    EncodeTime(enc, "expires_at", s.expires_at);
    enc.Key("mode").String(s.mode);
    enc.Key("status").String(s.status);
    enc.Key("started").Int(static_cast<std::int64_t>(s.started));
    enc.Key("results").BeginObject();
    // The keys here are task codes, so they are data and not fixed names. The map yields them
    // sorted, which keeps the output stable for equal states.
    for (const auto& [code, passed] : s.results) {
      enc.Key(code).Bool(passed);
    }
    enc.EndObject();
    enc.EndObject();
  }
  enc.EndArray();
  enc.EndObject();
  return enc.Take() + "\n";
}

ErrorOr<SavedState> DecodeState(std::string_view text) {
  // This tree must live until the function returns, because every Object and Value pointer below
  // leads into it.
  auto parsed = json::Parse(text);
  if (!parsed) {
    return Fail(Errorf("invalid JSON: %s", {parsed.error().message()}));
  }
  TW_ASSIGN_OR_RETURN(Object top, Object::Of(*parsed, ""));
  // The version first: a file of another version may differ in anything.
  TW_ASSIGN_OR_RETURN(const Value* version, top.Required("version"));
  std::int64_t v = 0;
  // Read directly and not through Int, so a negative version such as -1 is reported as an unknown
  // version and not as a malformed number.
  if (!json::ReadInt(*version, "version", v)) {
    return Fail(Problem("version", "must be a whole number"));
  }
  // Only an exact match passes; older and newer files are refused alike, with no conversion.
  if (v != kStateVersion) {
    return Fail(Problem("version", Format("format version %d is not known to this service (it "
                                          "reads version %d); start without this file",
                                          {v, kStateVersion})));
  }
  SavedState state;
  TW_ASSIGN_OR_RETURN(state.user_id, top.Text("user_id"));
  TW_ASSIGN_OR_RETURN(auto started, top.Int("sessions_started"));
  state.sessions_started = static_cast<std::uint64_t>(started);
  TW_RETURN_IF_ERROR(
      top.List("access_tokens", [&](const Value& item, const std::string& at) -> ErrorOr<void> {
        TW_ASSIGN_OR_RETURN(Object o, Object::Of(item, at));
        SavedState::AccessToken a;
        TW_ASSIGN_OR_RETURN(a.token, o.Text("token"));
        TW_ASSIGN_OR_RETURN(a.user_id, o.Text("user_id"));
        TW_ASSIGN_OR_RETURN(a.expires_at, o.When("expires_at"));
        // Added only once all its fields have been read; an error above leaves the lambda, and
        // then DecodeState, before this point.
        state.access_tokens.push_back(std::move(a));
        return {};
      }));
  TW_RETURN_IF_ERROR(
      top.List("refresh_tokens", [&](const Value& item, const std::string& at) -> ErrorOr<void> {
        TW_ASSIGN_OR_RETURN(Object o, Object::Of(item, at));
        SavedState::RefreshToken r;
        TW_ASSIGN_OR_RETURN(r.token, o.Text("token"));
        TW_ASSIGN_OR_RETURN(r.user_id, o.Text("user_id"));
        state.refresh_tokens.push_back(std::move(r));
        return {};
      }));
  // The lab id and slug are only carried along here. ServiceState::Restore matches them to a
  // loaded lab, or drops the session.
  TW_RETURN_IF_ERROR(
      top.List("sessions", [&](const Value& item, const std::string& at) -> ErrorOr<void> {
        TW_ASSIGN_OR_RETURN(Object o, Object::Of(item, at));
        SavedState::Session s;
        TW_ASSIGN_OR_RETURN(s.id, o.Text("id"));
        TW_ASSIGN_OR_RETURN(s.lab_id, o.Text("lab_id"));
        TW_ASSIGN_OR_RETURN(s.lab_slug, o.Text("lab_slug"));
        TW_ASSIGN_OR_RETURN(s.user_id, o.Text("user_id"));
        TW_ASSIGN_OR_RETURN(s.lab_token, o.Text("lab_token"));
        TW_ASSIGN_OR_RETURN(s.expires_at, o.When("expires_at"));
        TW_ASSIGN_OR_RETURN(s.mode, o.Text("mode"));
        TW_ASSIGN_OR_RETURN(s.status, o.Text("status"));
        TW_ASSIGN_OR_RETURN(auto n, o.Int("started"));
        s.started = static_cast<std::uint64_t>(n);
        // Fetched as a raw value because its keys are task codes that this decoder cannot know
        // beforehand. An empty object is valid and means nothing has been checked yet.
        TW_ASSIGN_OR_RETURN(const Value* results, o.Required("results"));
        if (results->kind() != Value::Kind::kObject) {
          return Fail(Problem(o.At("results"), "must be an object of true or false"));
        }
        for (const auto& [code, passed] : results->members()) {
          if (passed.kind() != Value::Kind::kBool) {
            return Fail(Problem(o.At("results") + "." + code, "must be true or false"));
          }
          // Should a code come twice among the members, the later one wins, unlike Required, which
          // takes the first.
          s.results[code] = passed.as_bool();
        }
        state.sessions.push_back(std::move(s));
        return {};
      }));
  return state;
}

ErrorOr<std::optional<SavedState>> ReadStateFile(const std::string& path) {
  // The limit works out at 64 * 1,048,576 = 67,108,864 bytes.
  auto text = platform::ReadFile(path, kMaxStateFileBytes);
  if (!text) {
    if (text.error().IsNotExist()) {
      // Success with an empty optional, so a caller must test twice: first for an error, then for
      // a state.
      return std::optional<SavedState>();
    }
    return Fail(Errorf("state file %s: %w", {path, text.error()}));
  }
  auto state = DecodeState(*text);
  if (!state) {
    // Puts the path before the place, as in "state file PATH: sessions[0].mode: is required".
    return Fail(Errorf("state file %s: %w", {path, state.error()}));
  }
  return std::optional<SavedState>(std::move(*state));
}

// Each call writes the complete state, so a later successful write also makes up for an earlier
// failed one.
ErrorOr<void> WriteStateFile(const std::string& path, const SavedState& state) {
  return platform::SaveFile(path, EncodeState(state), 0600);
}

}  // namespace tarnwick::service
