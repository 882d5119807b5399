// The HTTP transport on Windows: WinHTTP, the system's own client, with the
// system's certificate store. Redirects, cookies, proxy selection and
// automatic sign-in with the user's Windows credentials are all off: the
// caller decides each of them. WinHTTP's own time limits only bound each
// blocking step; our clock (the context's deadline) ends the exchange.

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "client/backend/library_winhttp.h"
#include "client/backend/proxy_winhttp.h"
#include "client/backend/request_winhttp.h"
#include "client/body_limit.h"
#include "client/proxy.h"
#include "client/transport.h"
#include "client/url.h"
#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::client {
namespace {

namespace win = platform::win;

// The bytes asked for by one read: large, as every read is a round through
// WinHTTP's threads.
constexpr std::size_t kReadChunk = std::size_t{256} * 1024;

// The process's WinHTTP sessions, one per proxy ("" for direct
// connections), opened at first use and kept for the process: a session holds
// the pool of kept-alive connections, so the requests of the process share
// it. The proxy is a session setting because WinHTTP does not honour a
// per-request proxy everywhere.
HINTERNET Session(const std::wstring& proxy) {
  static std::mutex mu;
  static std::map<std::wstring, HINTERNET> sessions;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = sessions.find(proxy); it != sessions.end()) {
    return it->second;
  }
  HINTERNET s =
      proxy.empty()
          ? WinHttp().open(L"tarnwick", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
          : WinHttp().open(L"tarnwick", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (s == nullptr) {
    return nullptr;
  }
  // TLS 1.2 at the least; 1.3 where the system has it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttp().set_option(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttp().set_option(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  sessions.emplace(proxy, s);
  return s;
}

std::unexpected<TransportFailure> Failure(TransportFailure::Kind kind, std::string cause = {}) {
  return std::unexpected(TransportFailure{kind, std::move(cause)});
}

bool IsTimeout(DWORD err) {
  return err == ERROR_WINHTTP_TIMEOUT || err == WSAETIMEDOUT;
}

// What `err` says went wrong, for a person's next step.
TransportFault FaultOf(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TransportFault::kUnreachable;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return TransportFault::kTlsHandshake;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return TransportFault::kCertificate;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return TransportFault::kNotHttp;
    default:
      return TransportFault::kOther;
  }
}

// WinHTTP's error codes in words a user can act on. `via` is the proxy's
// "host:port" when the request goes through one: the connection is then to
// the proxy.
std::string Cause(DWORD err, const URLParts& target, const std::string& via) {
  std::string where = via.empty() ? target.host + ":" + target.EffectivePort() : "proxy " + via;
  if (FaultOf(err) == TransportFault::kCertificate) {
    return "tls: failed to verify the server's certificate (" + win::ErrorText(err) + ")";
  }
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "lookup " + (via.empty() ? target.host : "of proxy " + via) + ": no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to " + where;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection to " + where + " was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "tls: handshake failed";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported protocol scheme " + Quote(target.scheme);
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default:
      return win::ErrorText(err);
  }
}

// A response header as text; nullopt when absent.
std::optional<std::string> QueryHeader(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttp().query_headers(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttp().query_headers(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return win::Narrow(value);
}

// The body length that Content-Length announces: -1 when absent, -2 when
// it is not a number (or too large to be one).
long long ContentLength(HINTERNET request) {
  auto text = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) {
    return -1;
  }
  std::string_view digits = TrimSpace(*text);
  long long n = 0;
  if (digits.empty() ||
      std::from_chars(digits.data(), digits.data() + digits.size(), n).ptr !=
          digits.data() + digits.size() ||
      n < 0) {
    return -2;
  }
  return n;
}

bool IsChunked(HINTERNET request) {
  auto te = QueryHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING);
  if (!te) {
    return false;
  }
  return AsciiLower(*te).find("chunked") != std::string::npos;
}

// The strongest of the schemes a proxy offers that WinHTTP can answer with
// a user name and password; 0 when none.
DWORD PickAuthScheme(DWORD offered) {
  for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                       WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
    if ((offered & scheme) != 0) {
      return scheme;
    }
  }
  return 0;
}

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const TransportOptions& options) : options_(options) {}

  std::expected<HttpResponse, TransportFailure> RoundTrip(const Context& ctx,
                                                          const HttpRequest& req) override;

  std::span<const std::string_view> ProxySchemes() const override { return kWinHttpProxySchemes; }

  std::optional<SystemProxySettings> SystemProxy(const Context& ctx,
                                                 std::string_view url) override {
    return WinHttpSystemProxy(ctx, url);
  }

  std::string DescribeTrust() override {
    return "the Windows certificate store (SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE are "
           "not read)";
  }

 private:
  TransportOptions options_;
};

// Where a request goes: the parts of its URL and its port, the proxy (with
// its "host:port" in `via`; empty for a direct connection), and the object
// asked for: the path and query exactly as the caller wrote them, without
// the fragment.
struct Destination {
  URLParts target;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::optional<ProxyEndpoint> proxy;
  std::string via;
  std::string object;
};

std::expected<Destination, TransportFailure> ResolveDestination(const HttpRequest& req) {
  auto target = ParseURL(req.url);
  if (!target) {
    return Failure(TransportFailure::Kind::kFailed, target.error().message());
  }
  if (target->scheme != "http" && target->scheme != "https") {
    return Failure(TransportFailure::Kind::kFailed,
                   "unsupported protocol scheme " + Quote(target->scheme));
  }
  // The caller has checked the port already; this never sends to a port
  // other than the one written.
  auto port = target->PortNumber();
  if (!port) {
    return Failure(TransportFailure::Kind::kFailed, port.error().message());
  }
  Destination d;
  d.port = static_cast<INTERNET_PORT>(*port);
  d.secure = target->scheme == "https";
  d.target = std::move(*target);
  if (!req.proxy.empty()) {
    auto parsed = ParseProxy(ProxyChoice{req.proxy, "proxy"}, kWinHttpProxySchemes);
    if (!parsed) {
      return Failure(TransportFailure::Kind::kFailed, parsed.error().message());
    }
    d.proxy = std::move(*parsed);
    d.via = d.proxy->HostPort();
  }
  std::string_view rest = req.url;
  rest.remove_prefix(rest.find("//") + 2);
  std::size_t path_start = rest.find_first_of("/?#");
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() != '/') {
    d.object.push_back('/');
  }
  d.object.append(rest);
  return d;
}

// A request handle for `method` on `connection`, which leads to `d`.
std::expected<InternetHandle, TransportFailure> OpenRequest(HINTERNET connection,
                                                            const std::string& method,
                                                            const Destination& d) {
  HINTERNET request =
      WinHttp().open_request(connection, win::Widen(method).c_str(), win::Widen(d.object).c_str(),
                             nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             (d.secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                                 WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (request == nullptr) {
    DWORD err = ::GetLastError();
    return std::unexpected(TransportFailure{TransportFailure::Kind::kFailed,
                                            Cause(err, d.target, d.via), FaultOf(err)});
  }
  return InternetHandle(request);
}

// What the request may do: no redirects, cookies or automatic sign-in, and
// certificate checks unless `options` skip them. Returns the first failure
// to set an option whose failure would leave the request less safe than
// asked, empty when there is none.
std::string ApplyOptions(HINTERNET request, const TransportOptions& options, bool secure) {
  std::string setup_error;
  auto must = [&](DWORD option, DWORD value, const char* what) {
    if (!WinHttp().set_option(request, option, &value, sizeof value) && setup_error.empty()) {
      setup_error =
          std::string("winhttp: cannot set ") + what + ": " + win::ErrorText(::GetLastError());
    }
  };
  must(WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER, "redirect policy");
  must(WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES,
       "redirects and cookies");
  // Never answer a server's sign-in challenge with the user's Windows
  // credentials.
  must(WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, "autologon policy");
  if (options.tls == TlsVerification::kSkip && secure) {
    must(WINHTTP_OPTION_SECURITY_FLAGS,
         SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
             SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE,
         "certificate checks");
  }
  return setup_error;
}

// Why a step of the exchange ended with WinHTTP error `err` (or was given up
// on): the context, the TLS handshake's limit, a time-out, or the failure
// that `err` names.
std::unexpected<TransportFailure> ClassifyFailure(const AsyncRequest& exchange, DWORD err,
                                                  const Destination& d) {
  if (auto kind = exchange.aborted()) {
    return Failure(*kind);
  }
  if (exchange.stopped() == Stop::kTlsHandshake) {
    return Failure(TransportFailure::Kind::kTlsHandshake, kTlsHandshakeTimeoutCause);
  }
  if (IsTimeout(err)) {
    return Failure(TransportFailure::Kind::kTimedOut);
  }
  return std::unexpected(
      TransportFailure{TransportFailure::Kind::kFailed, Cause(err, d.target, d.via), FaultOf(err)});
}

// Reads the rest of an answer that is answered again (a proxy's 407), so
// that the connection can carry the next attempt.
void Drain(const Context& ctx, AsyncRequest& exchange) {
  char sink[4096];
  for (std::size_t total = 0; total < kMaxResponseBodyBytes;) {
    DWORD got = 0;
    LimitSteps(ctx, exchange.get());
    if (exchange.ContextDone() ||
        exchange.Await(WinHttp().read_data(exchange.get(), sink, sizeof sink, nullptr), &got) !=
            0 ||
        got == 0) {
      return;
    }
    total += got;
  }
}

// Answers a proxy's sign-in challenge (407) with the user and password of
// the proxy's address; false when it offers no scheme that takes them or
// they cannot be set.
bool AnswerProxyChallenge(HINTERNET request, const ProxyEndpoint& proxy) {
  DWORD offered = 0;
  DWORD first = 0;
  DWORD auth_target = 0;
  if (!WinHttp().query_auth_schemes(request, &offered, &first, &auth_target)) {
    return false;
  }
  DWORD scheme = PickAuthScheme(offered);
  if (scheme == 0) {
    return false;
  }
  std::wstring user = win::Widen(proxy.user);
  std::wstring password = win::Widen(proxy.password);
  BOOL set = WinHttp().set_credentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                                       password.c_str(), nullptr);
  std::fill(password.begin(), password.end(), L'\0');
  return set != FALSE;
}

// Sends the request and receives the status line and headers of the answer;
// a proxy that wants to be signed in to is answered once, with the user and
// password of the proxy's address, and the request sent again. Returns the
// status of the final answer.
std::expected<int, TransportFailure> Exchange(const Context& ctx, AsyncRequest& exchange,
                                              const HttpRequest& req, const Destination& d) {
  HINTERNET request = exchange.get();
  std::wstring headers;
  for (const Header& h : req.headers) {
    headers += win::Widen(h.name + ": " + h.value) + L"\r\n";
  }
  const std::string empty;
  const std::string& body = req.body ? *req.body : empty;
  const DWORD body_size = static_cast<DWORD>(body.size());
  bool proxy_auth_tried = false;
  for (;;) {
    LimitSteps(ctx, request);
    DWORD err = exchange.Await(WinHttp().send_request(
        request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        static_cast<DWORD>(headers.size()),
        body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), body_size,
        body_size, 0));
    if (err == 0) {
      LimitSteps(ctx, request);
      err = exchange.Await(WinHttp().receive_response(request, nullptr));
    }
    if (err != 0) {
      return ClassifyFailure(exchange, err, d);
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttp().query_headers(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
      return ClassifyFailure(exchange, ::GetLastError(), d);
    }
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || !d.proxy || !d.proxy->has_credentials ||
        proxy_auth_tried) {
      return static_cast<int>(status);
    }
    proxy_auth_tried = true;
    if (!AnswerProxyChallenge(request, *d.proxy)) {
      return static_cast<int>(status);
    }
    Drain(ctx, exchange);
    if (exchange.ContextDone()) {
      return ClassifyFailure(exchange, ERROR_WINHTTP_OPERATION_CANCELLED, d);
    }
  }
}

// Reads the body of the answer into `response`: all of it, or a failure.
// What Content-Length announces must arrive whole (and sizes the buffer, up
// to the bound); a body past the bound ends the exchange at once.
std::expected<void, TransportFailure> ReadBody(const Context& ctx, AsyncRequest& exchange,
                                               const HttpRequest& req, const Destination& d,
                                               HttpResponse& response) {
  HINTERNET request = exchange.get();
  const bool has_body = req.method != "HEAD" && response.status >= 200 && response.status != 204 &&
                        response.status != 304;
  const long long announced = has_body && !IsChunked(request) ? ContentLength(request) : -1;
  if (announced > static_cast<long long>(kMaxResponseBodyBytes)) {
    return Failure(TransportFailure::Kind::kFailed, BodyTooLargeCause());
  }
  if (announced == -2) {
    return Failure(TransportFailure::Kind::kFailed, "malformed HTTP response: bad Content-Length");
  }
  BodyBuffer body;
  body.Reserve(ReserveFor(announced));
  std::string buf(kReadChunk, '\0');
  while (has_body) {
    // Never a read past the deadline: the context is checked before each
    // read, the read is watched while it runs, and WinHTTP's own limit for
    // it is what remains.
    if (exchange.ContextDone()) {
      return ClassifyFailure(exchange, ERROR_WINHTTP_OPERATION_CANCELLED, d);
    }
    LimitSteps(ctx, request);
    DWORD want = static_cast<DWORD>(
        std::min<std::size_t>(buf.size(), kMaxResponseBodyBytes - body.size() + 1));
    DWORD got = 0;
    DWORD err = exchange.Await(WinHttp().read_data(request, buf.data(), want, nullptr), &got);
    if (err != 0) {
      if (exchange.aborted() || IsTimeout(err) || announced < 0) {
        return ClassifyFailure(exchange, err, d);
      }
      return Failure(TransportFailure::Kind::kFailed, IncompleteBodyCause(body.size(), announced));
    }
    if (got == 0) {
      break;
    }
    body.Append(std::string_view(buf.data(), got));
    if (body.size() > kMaxResponseBodyBytes) {
      return Failure(TransportFailure::Kind::kFailed, BodyTooLargeCause());
    }
  }
  if (announced >= 0 && body.size() < static_cast<std::size_t>(announced)) {
    return Failure(TransportFailure::Kind::kFailed, IncompleteBodyCause(body.size(), announced));
  }
  response.body = body.Take();
  return {};
}

std::expected<HttpResponse, TransportFailure> WinHttpTransport::RoundTrip(const Context& ctx,
                                                                          const HttpRequest& req) {
  if (ctx.Done()) {
    return Failure(EndedBy(ctx));
  }
  if (const auto& loaded = LoadWinHttp(); !loaded) {
    return Failure(TransportFailure::Kind::kFailed, loaded.error().message());
  }
  auto dest = ResolveDestination(req);
  if (!dest) {
    return std::unexpected(std::move(dest.error()));
  }
  const Destination& d = *dest;
  HINTERNET session = Session(win::Widen(d.via));
  if (session == nullptr) {
    return Failure(TransportFailure::Kind::kFailed, "winhttp: " + win::ErrorText(::GetLastError()));
  }
  InternetHandle connection(
      WinHttp().connect(session, win::Widen(d.target.host).c_str(), d.port, 0));
  if (connection.get() == nullptr) {
    DWORD err = ::GetLastError();
    return std::unexpected(TransportFailure{TransportFailure::Kind::kFailed,
                                            Cause(err, d.target, d.via), FaultOf(err)});
  }
  auto request = OpenRequest(connection.get(), req.method, d);
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  std::string setup_error = ApplyOptions(request->get(), options_, d.secure);
  LimitSteps(ctx, request->get());
  if (!setup_error.empty()) {
    return Failure(TransportFailure::Kind::kFailed, setup_error);
  }

  AsyncRequest exchange(ctx, std::move(*request), d.secure, options_.tls_handshake_timeout);
  HttpResponse response;
  auto status = Exchange(ctx, exchange, req, d);
  if (!status) {
    return std::unexpected(std::move(status.error()));
  }
  response.status = *status;
  if (auto location = QueryHeader(exchange.get(), WINHTTP_QUERY_LOCATION)) {
    response.location = std::move(*location);
  }
  if (auto date = QueryHeader(exchange.get(), WINHTTP_QUERY_DATE)) {
    response.date = std::move(*date);
  }
  if (auto read = ReadBody(ctx, exchange, req, d, response); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return response;
}

}  // namespace

std::string_view TrustedCertificatesSource() {
  return "the Windows certificate store (Trusted Root Certification Authorities)";
}

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<WinHttpTransport>(options);
}

}  // namespace tarnwick::client
