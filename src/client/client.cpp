#include "client/client.h"

#include "base/format.h"
#include "base/text.h"
#include "client/http_client.h"
#include "client/transport.h"
#include "client/url.h"

namespace tarnwick::client {
namespace {

// `text` cut to at most kMaxBodyMessageBytes on a UTF-8 character boundary,
// with "…" after it when something was cut.
std::string ShortenBodyText(std::string_view text) {
  if (text.size() <= kMaxBodyMessageBytes) {
    return std::string(text);
  }
  std::size_t cut = kMaxBodyMessageBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";  // "…"
}

// The APIError for a non-2xx answer: the envelope's code and message when the
// body is one, else the trimmed body, shortened, as the message.
APIError MakeAPIError(int status, const std::string& body) {
  APIError e;
  e.StatusCode = status;
  e.Message = ShortenBodyText(TrimSpace(body));
  if (body.empty()) {
    return e;
  }
  auto parsed = json::Parse(body);
  if (!parsed) {
    return e;
  }
  std::string code;
  std::string message;
  auto decoded = json::ReadObject(
      *parsed,
      {{"error", [&](const json::Value& v) {
          return json::ReadObject(
              v, {{"code", [&](const json::Value& c) { return json::ReadString(c, "code", code); }},
                  {"message",
                   [&](const json::Value& m) { return json::ReadString(m, "message", message); }}});
        }}});
  if (!decoded) {
    return e;
  }
  e.Code = std::move(code);
  if (!message.empty()) {
    e.Message = std::move(message);
  }
  return e;
}

}  // namespace

ErrorOr<Client> Client::New(std::string_view baseURL, bool insecure) {
  return New(baseURL, ClientOptions{.insecure = insecure});
}

ErrorOr<Client> Client::New(std::string_view baseURL, const ClientOptions& options) {
  std::string_view trimmed = TrimSpace(baseURL);
  if (trimmed.empty()) {
    return Fail("api url is required");
  }
  if (auto ok = ValidateReference(trimmed); !ok) {
    return Fail(Error::WithDetail("invalid api url: " + ok.error().message(), UnusableAddress{},
                                  ok.error()));
  }
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  TransportOptions transport;
  transport.tls = options.insecure ? TlsVerification::kSkip : TlsVerification::kVerify;
  transport.tls_handshake_timeout = options.tls_handshake_timeout;
  return Client(std::string(trimmed), NewTransport(transport), options.timeout);
}

ErrorOr<void> Client::requestJSON(
    const Context& ctx, std::string_view method, std::string_view path, std::string_view bearer,
    const std::optional<std::string>& payload,
    const std::function<ErrorOr<void>(const json::Value&)>& out) const {
  if (!out) {
    return requestText(ctx, method, path, bearer, payload, nullptr);
  }
  return requestText(ctx, method, path, bearer, payload,
                     [&out](std::string_view body) -> ErrorOr<void> {
                       TW_ASSIGN_OR_RETURN(json::Value value, json::Parse(body));
                       return out(value);
                     });
}

ErrorOr<void> Client::requestText(
    const Context& ctx, std::string_view method, std::string_view path, std::string_view bearer,
    const std::optional<std::string>& payload,
    const std::function<ErrorOr<void>(std::string_view)>& decode) const {
  HttpRequest req;
  req.method = std::string(method);
  req.url = baseURL_ + std::string(path);
  if (payload) {
    req.body = *payload;
    req.headers.push_back({"Content-Type", "application/json"});
  }
  if (!bearer.empty()) {
    req.headers.push_back({"Authorization", "Bearer " + std::string(bearer)});
  }
  TW_ASSIGN_OR_RETURN(HttpResponse res, Send(ctx, *transport_, std::move(req), timeout_));

  if (res.status < 200 || res.status > 299) {
    return Fail(MakeAPIError(res.status, res.body).ToError());
  }
  if (!decode || res.body.empty()) {
    return {};
  }
  if (auto decoded = decode(res.body); !decoded) {
    return Fail(Errorf("decode response: %w", {decoded.error()}));
  }
  return {};
}

}  // namespace tarnwick::client
