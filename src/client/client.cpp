#include "client/client.h"

#include "base/format.h"
#include "base/json_decode.h"
#include "base/text.h"
#include "client/http_client.h"
#include "client/transport.h"
#include "client/url.h"

namespace tarnwick::client {
namespace {

// A text member of the error envelope, kept only as far as an error shows
// it: the service's code and message are shown in one line of an error.
class ShownTextField final : public json::FieldTarget {
 public:
  ShownTextField(std::string_view key, std::string& out) : FieldTarget(key), out_(out) {}
  ErrorOr<void> OnString(std::string_view s) override {
    out_ = ShortenText(s, kMaxBodyMessageBytes);
    return {};
  }
  // ShortenText looks no further than three bytes past its limit.
  std::size_t StringBytesWanted() const override { return kMaxBodyMessageBytes + 4; }

 private:
  Error Mismatch(json::Value::Kind kind) const override { return TypeError(kind, "string"); }
  std::string& out_;
};

// The APIError for a non-2xx answer: the envelope's code and message when the
// body is one, else the trimmed body, shortened, as the message. The body is
// read straight into the two fields, with no tree of it in between.
APIError MakeAPIError(int status, const std::string& body) {
  APIError e;
  e.StatusCode = status;
  e.Message = ShortenText(TrimSpace(body), kMaxBodyMessageBytes);
  if (body.empty()) {
    return e;
  }
  std::string code;
  std::string message;
  ShownTextField code_field("code", code);
  ShownTextField message_field("message", message);
  json::FieldSet inner{&code_field, &message_field};
  json::ObjectField error_field("error", inner);
  json::FieldSet outer{&error_field};
  json::RecordTarget envelope(outer);
  if (!json::DecodeText(body, envelope)) {
    return e;
  }
  e.Code = std::move(code);
  if (!message.empty()) {
    e.Message = std::move(message);
  }
  return e;
}

}  // namespace

bool LooksLikeWebPage(std::string_view body) {
  // Far enough for a doctype, a comment or two and the <html> tag.
  constexpr std::size_t kHead = 1024;
  std::string_view trimmed = TrimSpace(body);
  if (!trimmed.starts_with('<')) {
    return false;
  }
  std::string head = AsciiLower(trimmed.substr(0, kHead));
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    if (head.find(tag) != std::string::npos) {
      return true;
    }
  }
  return false;
}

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
    return RequestText(ctx, method, path, bearer, payload, nullptr);
  }
  return RequestText(ctx, method, path, bearer, payload,
                     [&out](std::string&& body) -> ErrorOr<void> {
                       ErrorOr<json::Value> value = json::Parse(body);
                       std::string().swap(body);  // the tree holds it all now
                       if (!value) {
                         return Fail(std::move(value.error()));
                       }
                       return out(*value);
                     });
}

ErrorOr<void> Client::RequestText(const Context& ctx, std::string_view method,
                                  std::string_view path, std::string_view bearer,
                                  const std::optional<std::string>& payload,
                                  const std::function<ErrorOr<void>(std::string&&)>& decode,
                                  PayloadKind kind) const {
  HttpRequest req;
  req.method = std::string(method);
  req.url = baseURL_ + std::string(path);
  if (payload) {
    req.body = *payload;
    req.secret_body = kind == PayloadKind::kSecret;
    req.headers.push_back({"Content-Type", "application/json"});
  }
  if (!bearer.empty()) {
    req.headers.push_back({"Authorization", "Bearer " + std::string(bearer)});
  }
  TW_ASSIGN_OR_RETURN(HttpResponse res, Send(ctx, *transport_, std::move(req), timeout_));

  if (res.status < 200 || res.status > 299) {
    APIError e = MakeAPIError(res.status, res.body);
    e.web_page = LooksLikeWebPage(res.body);
    return Fail(e.ToError());
  }
  if (!decode || res.body.empty()) {
    return {};
  }
  // Told before the body is handed over, which may take it apart.
  const bool web_page = LooksLikeWebPage(res.body);
  if (auto decoded = decode(std::move(res.body)); !decoded) {
    if (web_page) {
      return Fail(Error::WithDetail("decode response: " + decoded.error().message(),
                                    WebPageAnswer(res.status), decoded.error()));
    }
    return Fail(Errorf("decode response: %w", {decoded.error()}));
  }
  return {};
}

}  // namespace tarnwick::client
