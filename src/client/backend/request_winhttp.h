#pragma once

// One asynchronous WinHTTP request, and WinHTTP's own time limits for its
// steps. Only the WinHTTP backend (the *_winhttp.cpp files beside this one)
// includes this header.

#include <chrono>
#include <memory>
#include <optional>

#include "base/context.h"
#include "client/backend/library_winhttp.h"
#include "client/transport.h"

namespace tarnwick::client {

// The longest WinHTTP may take to make a connection.
inline constexpr std::chrono::milliseconds kConnectTimeout{30'000};

// The milliseconds left before the context's deadline, at least 1, for
// WinHTTP's own time limits; INT_MAX without a deadline.
int LeftMs(const Context& ctx);

// WinHTTP's own limits for each blocking step of `request`: never past the
// deadline of `ctx`, the connection at most 30 seconds. They are set again
// before every step.
void LimitSteps(const Context& ctx, HINTERNET request);

// How a step of an exchange ended when it did not complete.
enum class Stop {
  kNone,
  kContext,       // the context was cancelled or its deadline passed
  kTlsHandshake,  // the TLS handshake took too long
};

// What the WinHTTP callback reports about one request.
struct AsyncState;

// One asynchronous WinHTTP request: each step is started, then awaited
// while the context and the handshake clock are watched. When either runs
// out the request handle is closed, which ends the step at once; WinHTTP's
// own time limits only bound each step. The callback runs on WinHTTP's
// threads.
class AsyncRequest {
 public:
  // Takes `request` over, and closes it at the latest when destroyed.
  // `handshake_limit` bounds, for https (`secure`), the time from the TCP
  // connection to the moment the request goes out, which takes in the TLS
  // handshake (and, through a proxy, its CONNECT exchange): WinHTTP has no
  // timer of its own for it.
  AsyncRequest(const Context& ctx, InternetHandle request, bool secure,
               std::chrono::milliseconds handshake_limit);
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest();

  // The request handle; the same value once the request is closed.
  HINTERNET get() const { return handle_; }
  Stop stopped() const { return stopped_; }
  std::optional<TransportFailure::Kind> aborted() const { return aborted_; }

  // Checks the context between steps; true when it is done (and the request
  // closed).
  bool ContextDone();

  // Waits for the step begun with `started` (the result of the WinHTTP
  // call). Returns the error code, 0 on success; `bytes` gets the count of
  // a completed read.
  DWORD Await(BOOL started, DWORD* bytes = nullptr);

 private:
  static void CALLBACK Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length);

  bool HandshakeOverdue();
  void Abort();
  void Close();

  const Context& ctx_;
  HINTERNET handle_;
  InternetHandle request_;
  bool secure_;
  std::chrono::milliseconds handshake_limit_;
  std::shared_ptr<AsyncState> state_;
  Stop stopped_ = Stop::kNone;
  std::optional<TransportFailure::Kind> aborted_;
};

}  // namespace tarnwick::client
