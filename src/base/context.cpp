/*
 * Decides when work must stop, from a steady-clock deadline and a shared atomic flag; a derived
 * context copies the flag's pointer but holds its own deadline, so a shorter timeout binds the
 * child alone.
 */
#include "base/context.h"

namespace tarnwick {

Context Context::Background() {
  return Context();
}

Context Context::WithDeadlineIn(std::chrono::milliseconds timeout) {
  Context c;
  c.deadline_ = Clock::now() + timeout;
  return c;
}

Context Context::WithTimeout(std::chrono::milliseconds timeout) const {
  Context c = *this;  // shares the cancellation flag
  auto d = Clock::now() + timeout;
  if (!c.deadline_ || d < *c.deadline_) {
    c.deadline_ = d;
  }
  return c;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  if (!deadline_) {
    return std::nullopt;
  }
  // Rounds up, so 0.4 ms left reads as 1 ms and zero appears only once the deadline is reached.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool Context::Done() const {
  return canceled_->load() || (deadline_ && Clock::now() >= *deadline_);
}

std::optional<Error> Context::Err() const {
  // Cancellation is tested first, so a context both cancelled and expired reports kCanceled.
  if (canceled_->load()) {
    return Error(kCanceled);
  }
  if (deadline_ && Clock::now() >= *deadline_) {
    return Error(kDeadlineExceeded);
  }
  return std::nullopt;
}

}  // namespace tarnwick
