// Redirect resolution. A stand-in transport answers each request with the
// next line of the input: its first byte picks the status, the rest is the
// Location header; after the last line it answers 200. The request carries an
// Authorization header and a password in its URL, both marked; a POST's body
// may be marked secret.
// Checks: every request goes to an http or https URL with a host; the
// Authorization header goes only to the first host or its subdomains, over
// https on port 8443, and stays dropped once dropped; a secret body goes only
// to that host, scheme and port; 301, 302 and 303 turn a POST into a GET
// without body or Content-Type; no more than 11 requests; no error shows the
// token or the password.
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "client/http_client.h"
#include "client/proxy.h"
#include "client/url.h"
#include "fuzz_check.h"

using namespace tarnwick;
using namespace tarnwick::client;
using tarnwick::fuzz::Require;

namespace {

// "tw-secret" cannot be made by the escapes of quoted text, so it shows in an
// error only when the error holds the token or the password (an error may
// say that a body "carries a secret": that names no secret).
constexpr std::string_view kToken = "Bearer tw-secret-token";
constexpr std::string_view kPassword = "tw-secret-password";
constexpr int kStatuses[] = {301, 302, 303, 307, 308, 200, 304, 300, 0};

const Header* Find(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (h.name == name) {
      return &h;
    }
  }
  return nullptr;
}

class ScriptedTransport final : public Transport {
 public:
  explicit ScriptedTransport(std::string_view script) : script_(script) {}

  std::span<const std::string_view> ProxySchemes() const override { return kLibcurlProxySchemes; }

  std::expected<HttpResponse, TransportFailure> RoundTrip(const Context&,
                                                          const HttpRequest& req) override {
    seen_.push_back(req);
    HttpResponse answer;
    answer.status = 200;
    if (script_.empty()) {
      answer.body = "done";
      return answer;
    }
    std::string_view line = script_.substr(0, script_.find('\n'));
    script_.remove_prefix(line.size() < script_.size() ? line.size() + 1 : line.size());
    if (line.empty()) {
      return answer;
    }
    int status = kStatuses[static_cast<unsigned char>(line[0]) % std::size(kStatuses)];
    if (status == 0) {
      return std::unexpected(TransportFailure{TransportFailure::Kind::kFailed, "connection reset",
                                              TransportFault::kOther});
    }
    answer.status = status;
    answer.location = std::string(line.substr(1));
    return answer;
  }

  const std::vector<HttpRequest>& seen() const { return seen_; }

 private:
  std::string_view script_;
  std::vector<HttpRequest> seen_;
};

bool FirstService(const URLParts& parts) {
  auto port = parts.PortNumber();
  return parts.scheme == "https" && port && *port == 8443;
}

void Run(std::string_view script, bool post, bool secret) {
  ScriptedTransport transport(script);
  HttpRequest req;
  req.method = post ? "POST" : "GET";
  req.url = "https://learner:" + std::string(kPassword) + "@localhost:8443/v1/me";
  req.headers = {{"Authorization", std::string(kToken)}, {"Accept", "application/json"}};
  if (post) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = "{}";
    req.secret_body = secret;
  }
  auto res = Send(Context::Background(), transport, req, std::chrono::seconds(60));

  const auto& seen = transport.seen();
  Require(!seen.empty() && seen.size() <= kMaxRedirects + 1, "one to eleven requests");
  bool dropped = false;
  std::string method = req.method;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const HttpRequest& r = seen[i];
    auto parts = ParseURL(r.url);
    Require(parts.has_value(), "requested URLs parse", r.url);
    Require((parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty(),
            "only http and https URLs with a host are requested", r.url);
    const Header* auth = Find(r.headers, "Authorization");
    if (auth != nullptr) {
      Require(!dropped, "a dropped Authorization header stays dropped", r.url);
      Require(parts->host == "localhost" || parts->host.ends_with(".localhost"),
              "Authorization goes only to the first host and its subdomains", r.url);
      Require(FirstService(*parts), "Authorization keeps its scheme and port", r.url);
      Require(auth->value == kToken, "the header is sent unchanged");
    } else {
      dropped = true;
    }
    if (i > 0) {
      // The method may only change from POST to GET.
      if (r.method != method) {
        Require(method == "POST" && r.method == "GET", "only POST turns into GET", r.method);
        Require(!r.body && Find(r.headers, "Content-Type") == nullptr,
                "a GET after a redirect has no body or Content-Type", r.url);
        method = r.method;
      }
    }
    if (r.method == "POST") {
      Require(r.body.has_value(), "a repeated POST keeps its body", r.url);
    }
    if (r.body && secret) {
      Require(parts->host == "localhost" && FirstService(*parts),
              "a secret body stays with its host, scheme and port", r.url);
    }
  }
  if (!res) {
    const std::string& msg = res.error().message();
    Require(msg.find("tw-secret") == std::string::npos, "no error shows a secret", msg);
    Require(msg.starts_with(post ? "Post \"" : "Get \""), "errors name the method", msg);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view script = fuzz::AsText(data + 1, size - 1);
  // Scripts that spell "tw-secret" themselves, in any case (a scheme is
  // shown in lower case), are skipped.
  if (tarnwick::AsciiLower(script).find("tw-secret") != std::string::npos) {
    return 0;
  }
  Run(script, data[0] % 2 == 1, data[0] % 4 >= 2);
  return 0;
}
