// The HTTP transport on Windows: WinHTTP, the system's own client, with the
// system's certificate store. Redirects, cookies, proxy selection and
// automatic sign-in with the user's Windows credentials are all off: the
// caller decides each of them.

#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "client/transport.h"
#include "client/url.h"
#include "platform/text_windows.h"

namespace tarnwick::client {
namespace {

namespace win = platform::win;
using std::chrono::milliseconds;

constexpr int kConnectTimeoutMs = 30'000;
// How often a running exchange looks at its context's cancel flag.
constexpr milliseconds kCancelPoll{50};

// Closes a WinHTTP handle when it goes out of scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h_ != nullptr) {
      ::WinHttpCloseHandle(h_);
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
          ? ::WinHttpOpen(L"tarnwick", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
          : ::WinHttpOpen(L"tarnwick", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (s == nullptr) {
    return nullptr;
  }
  // TLS 1.2 at the least; 1.3 where the system has it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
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

// WinHTTP's error codes in words a user can act on.
std::string Cause(DWORD err, const URLParts& target) {
  std::string where = target.host + ":" + target.EffectivePort();
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "lookup " + target.host + ": no such host";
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

// What the WinHTTP callback reports about one request. It lives until both
// the request object and WinHTTP are done with it: WinHTTP's last call to
// the callback (HANDLE_CLOSING) can come after a cancelled request has been
// given up on.
struct AsyncState {
  std::mutex mu;
  win::UniqueHandle event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  DWORD error = 0;
  DWORD bytes = 0;
};

// One asynchronous WinHTTP request: each step is started, then awaited
// while the context is watched. When the context is done the request handle
// is closed, which ends the step at once; WinHTTP's own time limits only
// bound each step. The callback runs on WinHTTP's threads.
class AsyncRequest {
 public:
  AsyncRequest(const Context& ctx, HINTERNET request)
      : ctx_(ctx), request_(request), state_(std::make_shared<AsyncState>()) {
    // WinHTTP's reference, released by the callback at HANDLE_CLOSING.
    auto* holder = new std::shared_ptr<AsyncState>(state_);
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &holder, sizeof holder) ||
        ::WinHttpSetStatusCallback(
            request_, &AsyncRequest::Callback,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      delete holder;
    }
  }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest() { Close(); }

  std::optional<TransportFailure::Kind> aborted() const { return aborted_; }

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
      if (auto err = ctx_.Err()) {
        aborted_ = err->message() == kCanceled ? TransportFailure::Kind::kCanceled
                                               : TransportFailure::Kind::kTimedOut;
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
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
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

  void Close() {
    if (!closed_) {
      closed_ = true;
      ::WinHttpCloseHandle(request_);
    }
  }

  const Context& ctx_;
  HINTERNET request_;
  std::shared_ptr<AsyncState> state_;
  bool closed_ = false;
  std::optional<TransportFailure::Kind> aborted_;
};

// The proxy as WinHTTP names it: "host:port", without a scheme or user.
std::wstring ProxyName(std::string_view proxy) {
  if (auto scheme = proxy.find("://"); scheme != std::string_view::npos) {
    proxy.remove_prefix(scheme + 3);
  }
  if (auto at = proxy.rfind('@'); at != std::string_view::npos) {
    proxy.remove_prefix(at + 1);
  }
  proxy = proxy.substr(0, proxy.find('/'));
  return win::Widen(proxy);
}

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(const TransportOptions& options) : options_(options) {}

  std::expected<HttpResponse, TransportFailure> RoundTrip(const Context& ctx,
                                                          const HttpRequest& req) override;

 private:
  TransportOptions options_;
};

std::expected<HttpResponse, TransportFailure> WinHttpTransport::RoundTrip(const Context& ctx,
                                                                          const HttpRequest& req) {
  if (auto err = ctx.Err()) {
    return Failure(err->message() == kCanceled ? TransportFailure::Kind::kCanceled
                                               : TransportFailure::Kind::kTimedOut);
  }
  auto target = ParseURL(req.url);
  if (!target) {
    return Failure(TransportFailure::Kind::kFailed, target.error().message());
  }
  if (target->scheme != "http" && target->scheme != "https") {
    return Failure(TransportFailure::Kind::kFailed,
                   "unsupported protocol scheme " + Quote(target->scheme));
  }
  std::wstring proxy_name = req.proxy.empty() ? std::wstring() : ProxyName(req.proxy);
  HINTERNET session = Session(proxy_name);
  if (session == nullptr) {
    return Failure(TransportFailure::Kind::kFailed, "winhttp: " + win::ErrorText(::GetLastError()));
  }
  // The path and query exactly as the caller wrote them; no fragment.
  std::string_view rest = req.url;
  rest.remove_prefix(rest.find("//") + 2);
  std::size_t path_start = rest.find_first_of("/?#");
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  rest = rest.substr(0, rest.find('#'));
  std::string object;
  if (rest.empty() || rest.front() != '/') {
    object.push_back('/');
  }
  object.append(rest);

  bool secure = target->scheme == "https";
  int port = std::stoi(target->EffectivePort());
  InternetHandle connection(::WinHttpConnect(session, win::Widen(target->host).c_str(),
                                             static_cast<INTERNET_PORT>(port), 0));
  if (connection.get() == nullptr) {
    return Failure(TransportFailure::Kind::kFailed, Cause(::GetLastError(), *target));
  }
  HINTERNET request = ::WinHttpOpenRequest(
      connection.get(), win::Widen(req.method).c_str(), win::Widen(object).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
  if (request == nullptr) {
    return Failure(TransportFailure::Kind::kFailed, Cause(::GetLastError(), *target));
  }

  // Options whose failure would leave the request less safe than asked stop
  // it; the rest are tuning.
  std::string setup_error;
  auto must = [&](DWORD option, DWORD value, const char* what) {
    if (!::WinHttpSetOption(request, option, &value, sizeof value) && setup_error.empty()) {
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
  if (options_.tls == TlsVerification::kSkip && secure) {
    must(WINHTTP_OPTION_SECURITY_FLAGS,
         SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
             SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE,
         "certificate checks");
  }
  // Each step gets what is left of the deadline, the connection at most 30
  // seconds; the watchdog bounds the whole exchange.
  int left = INT_MAX;
  if (auto remaining = ctx.Remaining()) {
    left =
        static_cast<int>(std::min<long long>(std::max<long long>(remaining->count(), 1), INT_MAX));
  }
  ::WinHttpSetTimeouts(request, left, std::min(left, kConnectTimeoutMs), left, left);
  DWORD receive = static_cast<DWORD>(left);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  if (!setup_error.empty()) {
    ::WinHttpCloseHandle(request);
    return Failure(TransportFailure::Kind::kFailed, setup_error);
  }

  std::wstring headers;
  for (const Header& h : req.headers) {
    headers += win::Widen(h.name + ": " + h.value) + L"\r\n";
  }
  AsyncRequest exchange(ctx, request);
  auto failed = [&](DWORD err) -> std::unexpected<TransportFailure> {
    if (auto kind = exchange.aborted()) {
      return Failure(*kind);
    }
    if (IsTimeout(err)) {
      return Failure(TransportFailure::Kind::kTimedOut);
    }
    return Failure(TransportFailure::Kind::kFailed, Cause(err, *target));
  };

  const std::string empty;
  const std::string& body = req.body ? *req.body : empty;
  DWORD body_size = static_cast<DWORD>(body.size());
  DWORD err = exchange.Await(::WinHttpSendRequest(
      request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
      static_cast<DWORD>(headers.size()),
      body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), body_size, body_size,
      0));
  if (err == 0) {
    err = exchange.Await(::WinHttpReceiveResponse(request, nullptr));
  }
  if (err != 0) {
    return failed(err);
  }
  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failed(::GetLastError());
  }
  response.status = static_cast<int>(status);
  size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
    std::wstring location(size / sizeof(wchar_t), L'\0');
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                              location.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      location.resize(size / sizeof(wchar_t));
      response.location = win::Narrow(location);
    }
  }
  // Once the answer's headers are in, a failure while reading the body is
  // not reported: what arrived counts as the body.
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (exchange.Await(::WinHttpReadData(request, buf, sizeof buf, nullptr), &got) != 0 ||
        got == 0) {
      break;
    }
    response.body.append(buf, got);
  }
  return response;
}

}  // namespace

std::shared_ptr<Transport> NewTransport(const TransportOptions& options) {
  return std::make_shared<WinHttpTransport>(options);
}

}  // namespace tarnwick::client
