#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "client/records.h"
#include "client/transport.h"

namespace tarnwick::client {

// The error of a service answer whose status lies outside 200 to 299. It rides
// on an Error as its detail: use ToError() to make one, and FindAPIError,
// ErrorCode or IsUnauthorized to find it anywhere in a chain of wrapped errors.
struct APIError final : ErrorDetail {
  std::int64_t StatusCode = 0;
  std::string Code;  // the envelope's error.code (cut as Message is), or empty
  // The envelope's error.message when not empty, else the trimmed body. Both
  // it and Code are cut to kMaxBodyMessageBytes (on a character boundary,
  // "…" appended): they are shown in one line of an error, and an HTML page
  // or worse can be huge.
  std::string Message;
  // The body was a web page (LooksLikeWebPage), not the service's JSON: the
  // address leads to a web server, not to the lab service. Not shown.
  bool web_page = false;

  // "api error (%d): %s" with the code when there is one, else the message.
  std::string Error() const;
  ::tarnwick::Error ToError() const;
};

// The detail of the "decode response" error of a success answer that was a
// web page (HTML) instead of the service's JSON: the address leads to a web
// server, not to the lab service. (An error answer says so in
// APIError::web_page.)
struct WebPageAnswer final : ErrorDetail {
  explicit WebPageAnswer(std::int64_t s) : status(s) {}
  std::int64_t status;
};

// True when `body` reads as an HTML page: it starts with "<" after white
// space, and its head holds "<!doctype html", "<html", "<head" or "<body"
// in any letter case.
bool LooksLikeWebPage(std::string_view body);

// The first APIError in the chain of `err`, outermost first, or nullptr.
const APIError* FindAPIError(const Error& err);
// The Code of the first APIError in the chain; empty when there is none.
std::string ErrorCode(const std::optional<Error>& err);
// True when the first APIError in the chain has status 401.
bool IsUnauthorized(const std::optional<Error>& err);

// The longest part of an answer body that an APIError's Message keeps.
inline constexpr std::size_t kMaxBodyMessageBytes = kMaxShownTextBytes;

// Every request, its redirects and its whole answer body included, must end
// within this time, whatever the context allows.
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

// Whether a request body carries a secret.
enum class PayloadKind { kPlain, kSecret };

struct ClientOptions {
  // Skip verification of the service's TLS certificate (development only).
  bool insecure = false;
  std::chrono::milliseconds timeout = kRequestTimeout;
  std::chrono::milliseconds tls_handshake_timeout = kDefaultTlsHandshakeTimeout;
};

// The handle on the service API: the base URL and the HTTP client. Cheap to
// copy; copies share the HTTP client and its connections.
class Client {
 public:
  // Trims `baseURL`, validates it as an RFC 3986 URI reference and removes
  // every trailing "/". Fails with "api url is required" or
  // "invalid api url: ...". No connection is made and libcurl is not loaded.
  static ErrorOr<Client> New(std::string_view baseURL, bool insecure);
  static ErrorOr<Client> New(std::string_view baseURL, const ClientOptions& options);

  const std::string& baseURL() const { return baseURL_; }

  ErrorOr<DeviceStartResponse> StartDevice(const Context& ctx, std::string_view clientID) const;
  ErrorOr<DeviceTokenResponse> PollDeviceToken(const Context& ctx,
                                               std::string_view deviceCode) const;
  ErrorOr<RefreshResponse> RefreshByBody(const Context& ctx, std::string_view refreshToken) const;
  ErrorOr<StartLabResponse> StartLab(const Context& ctx, std::string_view accessToken,
                                     const StartLabRequest& req) const;
  ErrorOr<MeResponse> GetMe(const Context& ctx, std::string_view accessToken) const;
  // `keep`, when given, picks the tasks to keep by code (see DecodeJSON).
  ErrorOr<TaskCheckerResponse> GetSessionCheckers(const Context& ctx, std::string_view labSessionID,
                                                  std::string_view runtimeOS,
                                                  std::string_view labToken,
                                                  const TaskCodeFilter& keep = {}) const;
  ErrorOr<ProgressResponse> SubmitCheck(const Context& ctx, std::string_view labSessionID,
                                        std::string_view labToken,
                                        const std::map<std::string, bool>& results) const;
  ErrorOr<ProgressResponse> SubmitFinal(const Context& ctx, std::string_view labSessionID,
                                        std::string_view labToken) const;

  // Sends one request: `path` is appended to the base URL as it is; `payload`
  // (already-encoded JSON) becomes the body with Content-Type
  // application/json; a non-empty `bearer` is sent as "Authorization: Bearer".
  // A 2xx answer with a non-empty body is parsed and handed to `out`
  // ("decode response: ..." on failure); any other status gives an APIError.
  ErrorOr<void> requestJSON(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view bearer, const std::optional<std::string>& payload,
                            const std::function<ErrorOr<void>(const json::Value&)>& out) const;
  // The same for a record of records.h: the body is read straight into `out`
  // with DecodeJSON, with no parsed tree in between.
  // A payload of kSecret (a refresh token, a device code) is never sent to
  // another host, scheme or port, not even by a redirect that repeats the body.
  template <class Record>
  requires requires(std::string_view text, Record& r) { DecodeJSON(text, r); }
  ErrorOr<void> requestJSON(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view bearer, const std::optional<std::string>& payload,
                            Record& out, PayloadKind kind = PayloadKind::kPlain) const {
    return RequestText(
        ctx, method, path, bearer, payload,
        [&out](std::string&& body) { return DecodeJSON(std::move(body), out); }, kind);
  }

 private:
  // The exchange of requestJSON; `decode` gets the text of a 2xx body that
  // holds at least one byte, to keep or take apart as it likes (nothing else
  // holds it), and its error comes back as "decode response: %w".
  ErrorOr<void> RequestText(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view bearer, const std::optional<std::string>& payload,
                            const std::function<ErrorOr<void>(std::string&&)>& decode,
                            PayloadKind kind = PayloadKind::kPlain) const;

  Client(std::string baseURL, std::shared_ptr<Transport> transport,
         std::chrono::milliseconds timeout)
      : baseURL_(std::move(baseURL)), transport_(std::move(transport)), timeout_(timeout) {}

  std::string baseURL_;
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_;
};

// Escapes `s` as one URL path segment: letters, digits and - _ . ~ $ & + : = @
// stay; every other byte becomes %XX (upper-case hex).
std::string EscapePathSegment(std::string_view s);
// Escapes `s` as one query component: letters, digits and - _ . ~ stay, a
// space becomes "+", every other byte becomes %XX.
std::string EscapeQueryComponent(std::string_view s);

}  // namespace tarnwick::client
