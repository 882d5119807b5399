// The HTTP transport on Windows: WinHTTP, the system's own client, with the
// system's certificate store. Redirects, cookies, proxy selection and
// automatic sign-in with the user's Windows credentials are all off: the
// caller decides each of them. WinHTTP's own time limits only bound each
// blocking step; our clock (the context's deadline) ends the exchange.

#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>

#include "base/format.h"
#include "base/text.h"
#include "client/body_limit.h"
#include "client/proxy.h"
#include "client/transport.h"
#include "client/url.h"
#include "platform/system_library_windows.h"
#include "platform/text_windows.h"

namespace tarnwick::client {
namespace {

namespace win = platform::win;
using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;

constexpr milliseconds kConnectTimeout{30'000};
// How often a running exchange looks at its context and its clock.
constexpr milliseconds kCancelPoll{50};
// The bytes asked for by one read: large, as every read is a round through
// WinHTTP's threads.
constexpr std::size_t kReadChunk = 256 * 1024;

// WinHTTP's functions, from the system's winhttp.dll, which is loaded at the
// first request (or proxy lookup) and only from the system folder: the
// program does not import it, so no DLL of that name beside the program or
// in the working directory can stand in for it, and commands that make no
// request never load it.
struct WinHttpFunctions {
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpSetOption) set_option = nullptr;
  decltype(&::WinHttpCloseHandle) close_handle = nullptr;
  decltype(&::WinHttpSetStatusCallback) set_status_callback = nullptr;
  decltype(&::WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&::WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) get_ie_proxy_config_for_current_user = nullptr;
  decltype(&::WinHttpGetProxyForUrl) get_proxy_for_url = nullptr;
  decltype(&::WinHttpConnect) connect = nullptr;
  decltype(&::WinHttpOpenRequest) open_request = nullptr;
  decltype(&::WinHttpSendRequest) send_request = nullptr;
  decltype(&::WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&::WinHttpReadData) read_data = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) query_auth_schemes = nullptr;
  decltype(&::WinHttpSetCredentials) set_credentials = nullptr;
};

const ErrorOr<WinHttpFunctions>& LoadWinHttp() {
  static const ErrorOr<WinHttpFunctions> loaded = []() -> ErrorOr<WinHttpFunctions> {
    TW_ASSIGN_OR_RETURN(auto dll, platform::win::SystemLibrary::Load("winhttp.dll"));
    WinHttpFunctions f;
    TW_RETURN_IF_ERROR(
        dll.Bind(f.open, "WinHttpOpen")
            .Bind(f.set_option, "WinHttpSetOption")
            .Bind(f.close_handle, "WinHttpCloseHandle")
            .Bind(f.set_status_callback, "WinHttpSetStatusCallback")
            .Bind(f.set_timeouts, "WinHttpSetTimeouts")
            .Bind(f.query_headers, "WinHttpQueryHeaders")
            .Bind(f.get_ie_proxy_config_for_current_user, "WinHttpGetIEProxyConfigForCurrentUser")
            .Bind(f.get_proxy_for_url, "WinHttpGetProxyForUrl")
            .Bind(f.connect, "WinHttpConnect")
            .Bind(f.open_request, "WinHttpOpenRequest")
            .Bind(f.send_request, "WinHttpSendRequest")
            .Bind(f.receive_response, "WinHttpReceiveResponse")
            .Bind(f.read_data, "WinHttpReadData")
            .Bind(f.query_auth_schemes, "WinHttpQueryAuthSchemes")
            .Bind(f.set_credentials, "WinHttpSetCredentials")
            .Check());
    return f;
  }();
  return loaded;
}

// The functions, once LoadWinHttp has succeeded: the transport's entry
// points (RoundTrip, SystemProxy) call it before anything else.
const WinHttpFunctions& WinHttp() {
  return *LoadWinHttp();
}

// Closes a WinHTTP handle when it goes out of scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) {
      WinHttp().close_handle(h_);
    }
  }
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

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

// WinHTTP's error codes in words a user can act on. `via` is the proxy's
// "host:port" when the request goes through one: the connection is then to
// the proxy.
std::string Cause(DWORD err, const URLParts& target, const std::string& via) {
  std::string where = via.empty() ? target.host + ":" + target.EffectivePort() : "proxy " + via;
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "lookup " + (via.empty() ? target.host : "of proxy " + via) + ": no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to " + where;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection to " + where + " was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed HTTP response";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return "tls: failed to verify the server's certificate (" + win::ErrorText(err) + ")";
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

// What the WinHTTP callback reports about one request. It lives until both
// the request object and WinHTTP are done with it: WinHTTP's last call to
// the callback (HANDLE_CLOSING) can come after a cancelled request has been
// given up on.
struct AsyncState {
  std::mutex mu;
  win::UniqueHandle event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD error = 0;
  DWORD bytes = 0;
  // When a new connection was made for the request (nullopt: none yet, or a
  // kept-alive one is used), and whether the request has begun to go out
  // over it: for https the time between is the TLS handshake. Windows
  // reports the TCP connection made before the handshake; a WinHTTP that
  // reports it only after (Wine's) leaves the time since the connection was
  // begun, so there the TCP connection and the handshake share the limit.
  std::optional<Clock::time_point> connected_at;
  bool sending = false;
};

// How a step of an exchange ended when it did not complete.
enum class Stop {
  kNone,
  kContext,       // the context was cancelled or its deadline passed
  kTlsHandshake,  // the TLS handshake took too long
};

// One asynchronous WinHTTP request: each step is started, then awaited
// while the context and the handshake clock are watched. When either runs
// out the request handle is closed, which ends the step at once; WinHTTP's
// own time limits only bound each step. The callback runs on WinHTTP's
// threads.
class AsyncRequest {
 public:
  // `handshake_limit` bounds, for https (`secure`), the time from the TCP
  // connection to the moment the request goes out, which takes in the TLS
  // handshake (and, through a proxy, its CONNECT exchange): WinHTTP has no
  // timer of its own for it.
  AsyncRequest(const Context& ctx, HINTERNET request, bool secure, milliseconds handshake_limit)
      : ctx_(ctx),
        request_(request),
        secure_(secure),
        handshake_limit_(handshake_limit),
        state_(std::make_shared<AsyncState>()) {
    // WinHTTP's reference, released by the callback at HANDLE_CLOSING.
    auto* holder = new std::shared_ptr<AsyncState>(state_);
    if (!WinHttp().set_option(request_, WINHTTP_OPTION_CONTEXT_VALUE, &holder, sizeof holder) ||
        WinHttp().set_status_callback(
            request_, &AsyncRequest::Callback,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      delete holder;
    }
  }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest() { Close(); }

  HINTERNET get() const { return request_; }
  Stop stopped() const { return stopped_; }
  std::optional<TransportFailure::Kind> aborted() const { return aborted_; }

  // Checks the context between steps; true when it is done (and the request
  // closed).
  bool ContextDone() {
    if (ctx_.Done()) {
      Abort();
      return true;
    }
    return false;
  }

  // Waits for the step begun with `started` (the result of the WinHTTP
  // call). Returns the error code, 0 on success; `bytes` gets the count of
  // a completed read.
  DWORD Await(BOOL started, DWORD* bytes = nullptr) {
    if (!started) {
      return ::GetLastError();
    }
    for (;;) {
      milliseconds wait = kCancelPoll;
      if (auto left = ctx_.Remaining()) {
        wait = std::min(wait, std::max(milliseconds(1), *left));
      }
      if (::WaitForSingleObject(state_->event.get(), static_cast<DWORD>(wait.count())) ==
          WAIT_OBJECT_0) {
        std::lock_guard<std::mutex> lock(state_->mu);
        if (bytes != nullptr) {
          *bytes = state_->bytes;
        }
        return state_->error;
      }
      if (ContextDone()) {
        return ERROR_WINHTTP_OPERATION_CANCELLED;
      }
      if (secure_ && HandshakeOverdue()) {
        stopped_ = Stop::kTlsHandshake;
        Close();
        return ERROR_WINHTTP_OPERATION_CANCELLED;
      }
    }
  }

 private:
  static void CALLBACK Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length) {
    auto* holder = reinterpret_cast<std::shared_ptr<AsyncState>*>(context);
    if (holder == nullptr) {
      return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      delete holder;  // the last call for this request
      return;
    }
    AsyncState& st = **holder;
    std::lock_guard<std::mutex> lock(st.mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        st.connected_at = Clock::now();
        st.sending = false;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        st.sending = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        st.sending = true;
        st.error = 0;
        ::SetEvent(st.event.get());
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        st.error = 0;
        st.bytes = length;
        ::SetEvent(st.event.get());
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        st.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        ::SetEvent(st.event.get());
        break;
      default:
        break;
    }
  }

  bool HandshakeOverdue() {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->connected_at && !state_->sending &&
           Clock::now() - *state_->connected_at > handshake_limit_;
  }

  void Abort() {
    stopped_ = Stop::kContext;
    aborted_ = EndedBy(ctx_);
    Close();
  }

  void Close() {
    if (!closed_) {
      closed_ = true;
      WinHttp().close_handle(request_);
    }
  }

  const Context& ctx_;
  HINTERNET request_;
  bool secure_;
  milliseconds handshake_limit_;
  std::shared_ptr<AsyncState> state_;
  bool closed_ = false;
  Stop stopped_ = Stop::kNone;
  std::optional<TransportFailure::Kind> aborted_;
};

// The milliseconds left before the context's deadline, at least 1, for
// WinHTTP's own time limits; INT_MAX without a deadline.
int LeftMs(const Context& ctx) {
  if (auto remaining = ctx.Remaining()) {
    return static_cast<int>(
        std::min<long long>(std::max<long long>(remaining->count(), 1), INT_MAX));
  }
  return INT_MAX;
}

// WinHTTP's own limits for each blocking step of `request`: never past the
// deadline of `ctx`, the connection at most 30 seconds. They are set again
// before every step.
void LimitSteps(const Context& ctx, HINTERNET request) {
  int left = LeftMs(ctx);
  WinHttp().set_timeouts(request, left, std::min(left, static_cast<int>(kConnectTimeout.count())),
                         left, left);
  DWORD receive = static_cast<DWORD>(left);
  WinHttp().set_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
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

// Frees the strings of WinHTTP's proxy records.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR p = nullptr) : p_(p) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (p_ != nullptr) {
      ::GlobalFree(p_);
    }
  }
  std::string text() const { return p_ != nullptr ? win::Narrow(p_) : std::string(); }

 private:
  LPWSTR p_;
};

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const TransportOptions& options) : options_(options) {}

  std::expected<HttpResponse, TransportFailure> RoundTrip(const Context& ctx,
                                                          const HttpRequest& req) override;

  std::span<const std::string_view> ProxySchemes() const override { return kWinHttpProxySchemes; }

  std::optional<SystemProxySettings> SystemProxy(const Context& ctx, std::string_view url) override;

  std::string DescribeTrust() override {
    return "the Windows certificate store (SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE are "
           "not read)";
  }

 private:
  TransportOptions options_;
};

// The current user's proxy settings. Automatic configuration (detection,
// or a configuration script's address) is resolved for `url` first; when it
// gives nothing, the static proxy applies. A session of its own, without a
// proxy, fetches the script, its time limits bounded by the context.
std::optional<SystemProxySettings> WinHttpTransport::SystemProxy(const Context& ctx,
                                                                 std::string_view url) {
  if (!LoadWinHttp()) {
    return std::nullopt;  // the request itself reports why
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttp().get_ie_proxy_config_for_current_user(&ie)) {
    return std::nullopt;
  }
  GlobalText auto_config(ie.lpszAutoConfigUrl);
  GlobalText static_proxy(ie.lpszProxy);
  GlobalText static_bypass(ie.lpszProxyBypass);
  std::wstring config_url = ie.lpszAutoConfigUrl != nullptr ? ie.lpszAutoConfigUrl : L"";
  if (ie.fAutoDetect || !config_url.empty()) {
    static std::mutex mu;
    static HINTERNET lookup = nullptr;
    std::lock_guard<std::mutex> lock(mu);
    if (lookup == nullptr) {
      lookup = WinHttp().open(L"tarnwick", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (lookup != nullptr) {
      int left = std::min(LeftMs(ctx), static_cast<int>(kConnectTimeout.count()));
      WinHttp().set_timeouts(lookup, left, left, left, left);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (!config_url.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config_url.c_str();
      }
      std::wstring wide_url = win::Widen(url);
      WINHTTP_PROXY_INFO info{};
      BOOL found = WinHttp().get_proxy_for_url(lookup, wide_url.c_str(), &options, &info);
      if (!found && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server wants the user's Windows sign-in.
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttp().get_proxy_for_url(lookup, wide_url.c_str(), &options, &info);
      }
      if (found) {
        GlobalText proxy(info.lpszProxy);
        GlobalText bypass(info.lpszProxyBypass);
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
          return SystemProxySettings{};  // the script says: go direct
        }
        return SystemProxySettings{proxy.text(), bypass.text()};
      }
    }
  }
  if (static_proxy.text().empty()) {
    return std::nullopt;
  }
  return SystemProxySettings{static_proxy.text(), static_bypass.text()};
}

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
std::expected<HINTERNET, TransportFailure> OpenRequest(HINTERNET connection,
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
  return request;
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
  response.body.reserve(ReserveFor(announced));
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
        std::min<std::size_t>(buf.size(), kMaxResponseBodyBytes - response.body.size() + 1));
    DWORD got = 0;
    DWORD err = exchange.Await(WinHttp().read_data(request, buf.data(), want, nullptr), &got);
    if (err != 0) {
      if (exchange.aborted() || IsTimeout(err) || announced < 0) {
        return ClassifyFailure(exchange, err, d);
      }
      return Failure(TransportFailure::Kind::kFailed,
                     IncompleteBodyCause(response.body.size(), announced));
    }
    if (got == 0) {
      break;
    }
    response.body.append(buf.data(), got);
    if (response.body.size() > kMaxResponseBodyBytes) {
      return Failure(TransportFailure::Kind::kFailed, BodyTooLargeCause());
    }
  }
  if (announced >= 0 && response.body.size() < static_cast<std::size_t>(announced)) {
    return Failure(TransportFailure::Kind::kFailed,
                   IncompleteBodyCause(response.body.size(), announced));
  }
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
  std::string setup_error = ApplyOptions(*request, options_, d.secure);
  LimitSteps(ctx, *request);
  if (!setup_error.empty()) {
    WinHttp().close_handle(*request);
    return Failure(TransportFailure::Kind::kFailed, setup_error);
  }

  AsyncRequest exchange(ctx, *request, d.secure, options_.tls_handshake_timeout);
  HttpResponse response;
  auto status = Exchange(ctx, exchange, req, d);
  if (!status) {
    return std::unexpected(std::move(status.error()));
  }
  response.status = *status;
  if (auto location = QueryHeader(*request, WINHTTP_QUERY_LOCATION)) {
    response.location = std::move(*location);
  }
  if (auto date = QueryHeader(*request, WINHTTP_QUERY_DATE)) {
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
