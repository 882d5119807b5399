#include "platform/child_watch.h"

#include <algorithm>

namespace tarnwick::platform {
namespace {

using std::chrono::milliseconds;

// The time from `now` to `t`, rounded up to whole milliseconds so that a
// wait never ends just short of it; zero once it has come.
milliseconds Until(ChildWatch::TimePoint t, ChildWatch::TimePoint now) {
  return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(t - now));
}

}  // namespace

void ChildWatch::ChildEnded(TimePoint now) {
  if (!child_ended_) {
    child_ended_ = true;
    linger_until_ = now + linger_;
  }
}

void ChildWatch::Killed(TimePoint now) {
  killed_ = true;
  give_up_output_at_ = now + linger_;
}

ChildWatch::Action ChildWatch::Next(TimePoint now) {
  if (interrupted_) {
    // We are about to end: no more waiting for output.
    return {killed_ ? Do::kStop : Do::kKill};
  }
  if (!killed_) {
    if (context_done_ || (deadline_ && now >= *deadline_)) {
      timed_out_ = true;
      killed_before_end_ = !child_ended_;
      return {Do::kKill};
    }
    if (child_ended_ && (!output_open_ || now >= linger_until_)) {
      // The main process is over; whatever it left behind goes with it.
      return {Do::kKill};
    }
  }
  if (child_ended_ && (!output_open_ || (killed_ && now >= give_up_output_at_))) {
    return {Do::kStop};
  }

  milliseconds wait = kSlice;
  if (deadline_ && !killed_) {
    wait = std::min(wait, Until(*deadline_, now));
  }
  if (child_ended_ && !killed_) {
    wait = std::min(wait, Until(linger_until_, now));
  }
  if (killed_) {
    wait = std::min(wait, Until(give_up_output_at_, now));
  }
  return {Do::kWait, wait};
}

}  // namespace tarnwick::platform
