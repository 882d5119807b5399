#include "client/backend/request_winhttp.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/unique_handle_windows.h"

namespace tarnwick::client {
namespace {

using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;

// How often a running exchange looks at its context and its clock.
constexpr milliseconds kCancelPoll{50};

}  // namespace

// What the WinHTTP callback reports about one request. It lives until both
// the request object and WinHTTP are done with it: WinHTTP's last call to
// the callback (HANDLE_CLOSING) can come after a cancelled request has been
// given up on.
struct AsyncState {
  std::mutex mu;
  platform::win::UniqueHandle event{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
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

int LeftMs(const Context& ctx) {
  if (auto remaining = ctx.Remaining()) {
    return static_cast<int>(
        std::min<long long>(std::max<long long>(remaining->count(), 1), INT_MAX));
  }
  return INT_MAX;
}

void LimitSteps(const Context& ctx, HINTERNET request) {
  int left = LeftMs(ctx);
  WinHttp().set_timeouts(request, left, std::min(left, static_cast<int>(kConnectTimeout.count())),
                         left, left);
  DWORD receive = static_cast<DWORD>(left);
  WinHttp().set_option(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
}

AsyncRequest::AsyncRequest(const Context& ctx, InternetHandle request, bool secure,
                           milliseconds handshake_limit)
    : ctx_(ctx),
      handle_(request.get()),
      request_(std::move(request)),
      secure_(secure),
      handshake_limit_(handshake_limit),
      state_(std::make_shared<AsyncState>()) {
  // WinHTTP's reference, released by the callback at HANDLE_CLOSING.
  auto* holder = new std::shared_ptr<AsyncState>(state_);
  auto context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttp().set_option(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttp().set_status_callback(
          handle_, &AsyncRequest::Callback,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
              WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    delete holder;
  }
}

AsyncRequest::~AsyncRequest() {
  Close();
}

bool AsyncRequest::ContextDone() {
  if (ctx_.Done()) {
    Abort();
    return true;
  }
  return false;
}

DWORD AsyncRequest::Await(BOOL started, DWORD* bytes) {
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

void CALLBACK AsyncRequest::Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                     DWORD length) {
  // The context is the holder's address, as the constructor set it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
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

bool AsyncRequest::HandshakeOverdue() {
  std::lock_guard<std::mutex> lock(state_->mu);
  const std::optional<Clock::time_point>& connected_at = state_->connected_at;
  return connected_at && !state_->sending && Clock::now() - *connected_at > handshake_limit_;
}

void AsyncRequest::Abort() {
  stopped_ = Stop::kContext;
  aborted_ = EndedBy(ctx_);
  Close();
}

void AsyncRequest::Close() {
  request_.reset();
}

}  // namespace tarnwick::client
