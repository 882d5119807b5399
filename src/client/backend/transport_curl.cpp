#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "client/backend/library_curl.h"
#include "client/body_limit.h"
#include "client/ca_trust.h"
#include "client/proxy.h"
#include "client/transport.h"

namespace tarnwick::client {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxConnections = 100;
constexpr long kMaxConnectionAgeSeconds = 90;

// The process's libcurl and its one easy handle. Every request of the process
// goes through that handle, so its connection cache lets consecutive requests
// to one service share a connection. Created at the first request and kept
// until the process ends.
class CurlSession {
 public:
  static ErrorOr<CurlSession*> Shared() {
    static const ErrorOr<CurlSession*> session = Create();
    return session;
  }

  const CurlApi& api() const { return lib_->api(); }
  CURL* easy() const { return easy_; }
  std::mutex& mu() { return mu_; }

 private:
  static ErrorOr<CurlSession*> Create() {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<CurlLibrary> lib, CurlLibrary::Load(kCurlLibraryName));
    CURL* easy = lib->api().easy_init();
    if (easy == nullptr) {
      return Fail("libcurl: cannot create a transfer handle");
    }
    // Never freed: the session serves requests until the process exits, and
    // tearing libcurl down during exit would race with nothing but cost time.
    return new CurlSession(std::move(lib), easy);
  }

  CurlSession(std::unique_ptr<CurlLibrary> lib, CURL* easy) : lib_(std::move(lib)), easy_(easy) {}

  std::unique_ptr<CurlLibrary> lib_;
  CURL* easy_;
  std::mutex mu_;
};

// Owns a curl_slist.
class HeaderList {
 public:
  explicit HeaderList(const CurlApi& api) : api_(api) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (list_ != nullptr) {
      api_.slist_free_all(list_);
    }
  }

  bool Append(const std::string& line) {
    curl_slist* next = api_.slist_append(list_, line.c_str());
    if (next == nullptr) {
      return false;
    }
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  const CurlApi& api_;
  curl_slist* list_ = nullptr;
};

// Resets an easy handle when made and when it goes away.
class ResetGuard {
 public:
  ResetGuard(const CurlApi& api, CURL* h) : api_(api), h_(h) { api_.easy_reset(h_); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;
  ~ResetGuard() { api_.easy_reset(h_); }

 private:
  const CurlApi& api_;
  CURL* h_;
};

// What the callbacks of one exchange collect.
struct ExchangeState {
  const Context* ctx = nullptr;
  const CurlApi* api = nullptr;
  CURL* h = nullptr;
  HttpResponse response;
  BodyBuffer body;  // response.body, until the transfer ends
  // True once the status line and headers of a final (non-1xx) answer are in.
  bool headers_done = false;
  std::optional<TransportFailure::Kind> aborted;
  // Whether the body's buffer was sized from Content-Length yet.
  bool reserved = false;
  // The body grew past kMaxResponseBodyBytes.
  bool too_large = false;
  // When the TLS handshake of a new connection began, how long it may take,
  // and whether it took longer.
  std::optional<std::chrono::steady_clock::time_point> handshake_started;
  std::chrono::milliseconds handshake_limit{0};
  bool handshake_timed_out = false;

  // A time value of the transfer in microseconds, 0 while not reached.
  curl_off_t Micros(CURLINFO info) const {
    curl_off_t v = 0;
    return api->easy_getinfo(h, info, &v) == CURLE_OK ? v : 0;
  }
  // The Content-Length of the answer, -1 when not announced.
  curl_off_t ContentLength() const {
    curl_off_t v = -1;
    return api->easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &v) == CURLE_OK ? v : -1;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<ExchangeState*>(user);
  std::string_view line(data, size * count);
  if (st->headers_done) {
    return size * count;  // trailers of a chunked body
  }
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx): forget what the previous one said.
    st->response.location.clear();
    st->response.date.clear();
    st->response.status = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          break;
        }
        status = status * 10 + (line[i] - '0');
      }
      st->response.status = status;
    }
  } else if (StartsWithIgnoringAsciiCase(line, "location:")) {
    st->response.location = std::string(TrimSpace(line.substr(9)));
  } else if (StartsWithIgnoringAsciiCase(line, "date:")) {
    st->response.date = std::string(TrimSpace(line.substr(5)));
  } else if (TrimSpace(line).empty() && st->response.status >= 200) {
    st->headers_done = true;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<ExchangeState*>(user);
  std::size_t n = size * count;
  if (!st->reserved) {
    st->reserved = true;
    st->body.Reserve(ReserveFor(st->ContentLength()));
  }
  if (n > kMaxResponseBodyBytes - st->body.size()) {
    // A short count ends the transfer at once (CURLE_WRITE_ERROR).
    st->too_large = true;
    return 0;
  }
  st->body.Append(std::string_view(data, n));
  return n;
}

// libcurl's informational text of a described exchange, where its TLS
// libraries name the version agreed ("SSL connection using TLSv1.3 / ...").
// Headers and data also pass here; they are ignored.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_TEXT) {
    return 0;
  }
  auto* st = static_cast<ExchangeState*>(user);
  std::string_view text(data, size);
  constexpr std::string_view kUsing = "SSL connection using ";
  if (std::size_t at = text.find(kUsing); at != std::string_view::npos) {
    text.remove_prefix(at + kUsing.size());
    std::size_t end = text.find_first_of(" /\r\n");
    st->response.connection.tls_version = std::string(text.substr(0, end));
  }
  return 0;
}

// Called by libcurl when the TLS handshake of a new connection is about to
// begin, once the TCP connection (and a proxy's tunnel) stands. libcurl has
// no timer of its own for the handshake: we start ours here.
CURLcode OnTlsStart(CURL*, void*, void* user) {
  auto* st = static_cast<ExchangeState*>(user);
  st->handshake_started = std::chrono::steady_clock::now();
  return CURLE_OK;
}

// True once a TLS handshake has run for longer than its limit without
// ending (libcurl sets APPCONNECT_TIME when it ends).
bool HandshakeTooLong(const ExchangeState& st) {
  if (!st.handshake_started || st.headers_done) {
    return false;
  }
  if (st.Micros(CURLINFO_APPCONNECT_TIME_T) > 0) {
    return false;
  }
  return std::chrono::steady_clock::now() - *st.handshake_started > st.handshake_limit;
}

// Called by libcurl while it waits and transfers, at least about once a
// second: the only way to stop a transfer when the context is cancelled.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<ExchangeState*>(user);
  if (HandshakeTooLong(*st)) {
    st->handshake_timed_out = true;
    return 1;
  }
  if (!st->ctx->Done()) {
    return 0;
  }
  st->aborted = EndedBy(*st->ctx);
  return 1;
}

std::unexpected<TransportFailure> Failure(TransportFailure::Kind kind, std::string cause = {}) {
  return std::unexpected(TransportFailure{kind, std::move(cause)});
}

// The first failure to set an option that matters. Options whose failure
// would leave the request less safe than asked stop the request; the rest
// are tuning, set without a check.
class SetupError {
 public:
  explicit SetupError(const CurlApi& api) : api_(api) {}

  void Must(CURLcode rc, const char* what) {
    if (rc != CURLE_OK && text_.empty()) {
      text_ = std::string("libcurl: cannot set ") + what + ": " + api_.easy_strerror(rc);
    }
  }
  const std::string& text() const { return text_; }

 private:
  const CurlApi& api_;
  std::string text_;
};

// What the exchange may do: the URL and its protocols, TLS and its
// certificates, the proxy, and no redirects, netrc or referer of libcurl's
// own.
void ApplyConnectionOptions(const CurlApi& api, CURL* h, const HttpRequest& req,
                            const TransportOptions& options, char* errbuf, SetupError& setup) {
  setup.Must(api.easy_setopt(h, CURLOPT_URL, req.url.c_str()), "URL");
  setup.Must(api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf), "error buffer");
  setup.Must(api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "no signals");
  if (api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    // A libcurl older than 7.85 knows only the bit mask form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    setup.Must(api.easy_setopt(h, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS}),
               "protocols");
#pragma GCC diagnostic pop
  }
  setup.Must(api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirect policy");
  setup.Must(api.easy_setopt(h, CURLOPT_NETRC, long{CURL_NETRC_IGNORED}), "netrc");
  setup.Must(api.easy_setopt(h, CURLOPT_AUTOREFERER, 0L), "referer");
  // The path goes out exactly as the caller built it.
  setup.Must(api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L), "path handling");
  setup.Must(api.easy_setopt(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}), "TLS version");
  if (options.tls == TlsVerification::kSkip) {
    setup.Must(api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L), "peer verification");
    setup.Must(api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L), "host verification");
  } else {
    setup.Must(api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "peer verification");
    setup.Must(api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "host verification");
    // The system's certificates, or those the user names (ca_trust.h).
    if (auto ca = ChooseCaLocations(CaEnvironment::FromProcess(), CurlBuiltinCaLocations(api, h))) {
      setup.Must(api.easy_setopt(h, CURLOPT_CAINFO, ca->file.empty() ? nullptr : ca->file.c_str()),
                 "certificate file");
      setup.Must(api.easy_setopt(h, CURLOPT_CAPATH, ca->dir.empty() ? nullptr : ca->dir.c_str()),
                 "certificate directory");
    }
  }
  // Always explicit, so libcurl never reads the proxy variables itself.
  setup.Must(api.easy_setopt(h, CURLOPT_PROXY, req.proxy.c_str()), "proxy");
  setup.Must(api.easy_setopt(h, CURLOPT_NOPROXY, ""), "proxy bypass list");
  // Our headers (Authorization among them) go to the server, not in a
  // CONNECT request to the proxy.
  setup.Must(api.easy_setopt(h, CURLOPT_HEADEROPT, long{CURLHEADER_SEPARATE}), "header policy");
  api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// The time limits (`left`: what remains of the context's deadline, nullopt
// without one), the kept connections and the bound on the body.
void ApplyLimits(const CurlApi& api, CURL* h, std::optional<std::chrono::milliseconds> left,
                 SetupError& setup) {
  long timeout_ms = left ? static_cast<long>(left->count()) : 0L;  // 0: no limit
  long connect_ms = left ? std::min(kConnectTimeoutMs, timeout_ms) : kConnectTimeoutMs;
  setup.Must(api.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms), "time limit");
  setup.Must(api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms), "connect time limit");
  api.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  api.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  api.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  api.easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxConnections);
  api.easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxConnectionAgeSeconds);
  // A Content-Length above the bound fails before the body is read; the body
  // callback holds the bound for the rest.
  setup.Must(
      api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBodyBytes)),
      "body size limit");
}

// The callbacks that collect the answer into `st` and watch the context and
// the TLS handshake.
void ApplyCallbacks(const CurlApi& api, CURL* h, ExchangeState& st, SetupError& setup) {
  setup.Must(api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader), "header callback");
  setup.Must(api.easy_setopt(h, CURLOPT_HEADERDATA, &st), "header callback");
  setup.Must(api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody), "body callback");
  setup.Must(api.easy_setopt(h, CURLOPT_WRITEDATA, &st), "body callback");
  setup.Must(api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress), "progress callback");
  setup.Must(api.easy_setopt(h, CURLOPT_XFERINFODATA, &st), "progress callback");
  setup.Must(api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L), "progress callback");
  // Only TLS libraries with a context object (OpenSSL and its kin) call this;
  // with another, the handshake is bounded by the request's limit alone.
  if (api.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnTlsStart) == CURLE_OK) {
    setup.Must(api.easy_setopt(h, CURLOPT_SSL_CTX_DATA, &st), "TLS start callback");
  }
}

// For a described exchange: libcurl's informational text goes to OnDebug
// (never to standard error), where the TLS version is read.
void ApplyDescription(const CurlApi& api, CURL* h, ExchangeState& st) {
  if (api.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &OnDebug) == CURLE_OK &&
      api.easy_setopt(h, CURLOPT_DEBUGDATA, &st) == CURLE_OK) {
    api.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }
}

// The request's header lines into `headers`; false when libcurl has no
// memory for them.
bool BuildHeaders(const HttpRequest& req, HeaderList& headers) {
  bool has_content_type = false;
  bool ok = true;
  for (const Header& hd : req.headers) {
    has_content_type = has_content_type || StartsWithIgnoringAsciiCase(hd.name, "content-type");
    ok = ok && headers.Append(hd.name + ": " + hd.value);
  }
  // No "Expect: 100-continue" round trip, and no form Content-Type that
  // libcurl would otherwise add to a body we did not label.
  ok = ok && headers.Append("Expect:");
  if (req.body && !has_content_type) {
    ok = ok && headers.Append("Content-Type:");
  }
  return ok;
}

// The method, and the body, which stays in `req` (it outlives the transfer).
void ApplyMethod(const CurlApi& api, CURL* h, const HttpRequest& req, SetupError& setup) {
  if (req.method == "GET" && !req.body) {
    setup.Must(api.easy_setopt(h, CURLOPT_HTTPGET, 1L), "method");
  } else if (req.method == "HEAD" && !req.body) {
    setup.Must(api.easy_setopt(h, CURLOPT_NOBODY, 1L), "method");
  } else {
    if (req.method != "POST") {
      setup.Must(api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str()), "method");
    }
    if (req.body || req.method == "POST") {
      const char* data = req.body ? req.body->data() : "";
      auto size = static_cast<curl_off_t>(req.body ? req.body->size() : 0);
      setup.Must(api.easy_setopt(h, CURLOPT_POST, 1L), "method");
      setup.Must(api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size), "body");
      setup.Must(api.easy_setopt(h, CURLOPT_POSTFIELDS, data), "body");
    }
  }
}

// What `rc` says went wrong, for a person's next step.
TransportFault FaultOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return TransportFault::kUnreachable;
    case CURLE_SSL_CONNECT_ERROR:
      return TransportFault::kTlsHandshake;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TransportFault::kCertificate;
    case CURLE_UNSUPPORTED_PROTOCOL:  // "Received HTTP/0.9 when not allowed"
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
      return TransportFault::kNotHttp;
    default:
      return TransportFault::kOther;
  }
}

// Why a transfer that did not end with CURLE_OK produced no answer. Every
// such end is a failure, also after the answer's headers arrived: a body cut
// short is no answer.
std::unexpected<TransportFailure> ClassifyFailure(const CurlApi& api, CURLcode rc,
                                                  const ExchangeState& st, const char* errbuf) {
  if (rc == CURLE_ABORTED_BY_CALLBACK && st.aborted) {
    return Failure(*st.aborted);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && st.handshake_timed_out) {
    return Failure(TransportFailure::Kind::kTlsHandshake, kTlsHandshakeTimeoutCause);
  }
  if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Failure(TransportFailure::Kind::kFailed, BodyTooLargeCause());
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Failure(TransportFailure::Kind::kTimedOut, errbuf);
  }
  if (rc == CURLE_PARTIAL_FILE) {
    return Failure(TransportFailure::Kind::kFailed,
                   IncompleteBodyCause(st.body.size(), st.ContentLength()));
  }
  std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : api.easy_strerror(rc);
  return std::unexpected(
      TransportFailure{TransportFailure::Kind::kFailed, std::move(cause), FaultOf(rc)});
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(const TransportOptions& options) : options_(options) {}

  std::expected<HttpResponse, TransportFailure> RoundTrip(const Context& ctx,
                                                          const HttpRequest& req) override;

  std::span<const std::string_view> ProxySchemes() const override { return kLibcurlProxySchemes; }

  std::string DescribeTrust() override;

 private:
  TransportOptions options_;
};

std::expected<HttpResponse, TransportFailure> CurlTransport::RoundTrip(const Context& ctx,
                                                                       const HttpRequest& req) {
  auto session = CurlSession::Shared();
  if (!session) {
    return Failure(TransportFailure::Kind::kFailed, session.error().message());
  }
  CurlSession& s = **session;
  const CurlApi& api = s.api();
  std::lock_guard<std::mutex> lock(s.mu());

  if (ctx.Done()) {
    return Failure(EndedBy(ctx));
  }
  std::optional<std::chrono::milliseconds> left = ctx.Remaining();
  if (left && left->count() <= 0) {
    return Failure(TransportFailure::Kind::kTimedOut);
  }

  CURL* h = s.easy();
  HeaderList headers(api);
  ExchangeState st;
  st.ctx = &ctx;
  st.api = &api;
  st.h = h;
  st.handshake_limit = options_.tls_handshake_timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Reset clears every option of the previous request but keeps the
  // connection cache; resetting again on the way out leaves the shared
  // handle with no pointers into this frame.
  ResetGuard reset(api, h);

  SetupError setup(api);
  ApplyConnectionOptions(api, h, req, options_, errbuf, setup);
  ApplyLimits(api, h, left, setup);
  ApplyCallbacks(api, h, st, setup);
  if (req.describe_connection) {
    ApplyDescription(api, h, st);
  }
  if (!BuildHeaders(req, headers)) {
    return Failure(TransportFailure::Kind::kFailed, "libcurl: out of memory for headers");
  }
  setup.Must(api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()), "headers");
  ApplyMethod(api, h, req, setup);
  if (!setup.text().empty()) {
    return Failure(TransportFailure::Kind::kFailed, setup.text());
  }

  CURLcode rc = api.easy_perform(h);
  if (rc == CURLE_OK) {
    if (req.describe_connection) {
      if (curl_off_t connect = st.Micros(CURLINFO_CONNECT_TIME_T); connect > 0) {
        st.response.connection.connect_time = std::chrono::microseconds(connect);
      }
    }
    st.response.body = st.body.Take();
    return std::move(st.response);
  }
  return ClassifyFailure(api, rc, st, errbuf);
}

std::string CurlTransport::DescribeTrust() {
  auto session = CurlSession::Shared();
  if (!session) {
    return {};
  }
  CurlSession& s = **session;
  std::lock_guard<std::mutex> lock(s.mu());
  CaEnvironment env = CaEnvironment::FromProcess();
  std::optional<CaLocations> ca = ChooseCaLocations(env, CurlBuiltinCaLocations(s.api(), s.easy()));
  if (!ca) {
    return "libcurl's own built-in certificates";
  }
  std::string where;
  if (!ca->file.empty()) {
    where = "file " + ca->file;
  }
  if (!ca->dir.empty()) {
    where += (where.empty() ? "directory " : ", directory ") + ca->dir;
  }
  if (where.empty()) {
    where = "none";
  }
  std::vector<std::string> named;
  for (const auto& [name, value] : {std::pair{"SSL_CERT_FILE", &env.ssl_cert_file},
                                    std::pair{"SSL_CERT_DIR", &env.ssl_cert_dir},
                                    std::pair{"CURL_CA_BUNDLE", &env.curl_ca_bundle}}) {
    if (*value && !TrimSpace(**value).empty()) {
      named.emplace_back(name);
    }
  }
  if (!named.empty()) {
    return where + " (chosen by " + Join(named, ", ") + ")";
  }
  return where + " (the system's certificates)";
}

}  // namespace

std::string_view TrustedCertificatesSource() {
  return "the certificates named by SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE, else the "
         "system's";
}

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace tarnwick::client
