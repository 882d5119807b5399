#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tarnwick {

// A request context: an optional deadline and a cancellation flag that every
// service request and child process of a command honours. Copies share the
// cancellation flag; WithTimeout derives a context with an earlier deadline.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline, never cancelled unless Cancel() is called.
  static Context Background();
  // A context whose deadline is `timeout` from now.
  static Context WithDeadlineIn(std::chrono::milliseconds timeout);

  // A child whose deadline is the earlier of this one's and now + `timeout`.
  // Cancelling the parent cancels the child.
  Context WithTimeout(std::chrono::milliseconds timeout) const;

  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Time left before the deadline (zero when passed); nullopt without one.
  std::optional<std::chrono::milliseconds> Remaining() const;

  // True once the deadline has passed or the context was cancelled.
  bool Done() const;

  // nullopt while not done; otherwise "context deadline exceeded" or
  // "context canceled".
  std::optional<Error> Err() const;

  void Cancel() const { canceled_->store(true); }
  // True once Cancel() was called on this context or one it derives from:
  // when Done(), false means the deadline ended it.
  bool Canceled() const { return canceled_->load(); }

 private:
  Context() : canceled_(std::make_shared<std::atomic<bool>>(false)) {}

  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<std::atomic<bool>> canceled_;
};

// The texts of a context's errors.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
inline constexpr const char* kCanceled = "context canceled";

}  // namespace tarnwick
