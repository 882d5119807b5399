#pragma once

#include <chrono>
#include <optional>

namespace tarnwick::platform {

// The decisions of RunCaptured, the same on every system: when a child has
// had its time, how long output is still read after its main process has
// ended, when everything it started is killed, and when the run is over.
//
// A ChildWatch makes no system call and reads no clock. The code that runs
// the child reports what it sees (the main process ended, the output closed,
// the context is done, this process is being interrupted, the kill was
// carried out), each time with the time it read, and asks Next() what to do:
// wait for at most a while and ask again, kill now, or stop and report.
class ChildWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // How long one wait lasts at most when nothing else is due: a cancelled
  // context and the end of the main process are noticed this late at most.
  static constexpr std::chrono::milliseconds kSlice{50};

  enum class Do {
    kWait,  // wait for output or the end of the main process, then ask again
    kKill,  // kill the child and everything it started, then call Killed()
    kStop,  // stop reading; reap the child and report
  };

  struct Action {
    Do what = Do::kWait;
    // With kWait, the longest to wait before asking again; zero otherwise.
    std::chrono::milliseconds wait{0};
  };

  // A child that must be over by `deadline` (none without one) and whose
  // leftovers may hold the output open for `linger` after its main process
  // has ended.
  ChildWatch(std::optional<TimePoint> deadline, std::chrono::milliseconds linger)
      : deadline_(deadline), linger_(linger) {}

  // The main process has ended, seen at `now`; later reports are ignored.
  void ChildEnded(TimePoint now);
  // Every writer of the output has gone: nothing more can be read.
  void OutputClosed() { output_open_ = false; }
  // The context is done (cancelled, or past its deadline by its own
  // reading of the clock). Makes no difference once the child was killed.
  void ContextDone() { context_done_ = true; }
  // This process is about to end from a fatal signal: the child goes at
  // once and nobody waits for its output.
  void Interrupted() { interrupted_ = true; }
  // The kill that Next() asked for was carried out; it ended at `now`.
  // Output is read for at most the linger time after it, from processes
  // the kill could not reach.
  void Killed(TimePoint now);

  // What to do at `now`, given everything reported so far.
  Action Next(TimePoint now);

  bool child_ended() const { return child_ended_; }
  bool output_open() const { return output_open_; }
  bool killed() const { return killed_; }
  // The child had its time: the context was done before it was killed.
  bool timed_out() const { return timed_out_; }
  // The kill came before the main process had ended, so its exit status is
  // the kill's, not its own.
  bool killed_before_end() const { return killed_before_end_; }

 private:
  std::optional<TimePoint> deadline_;
  std::chrono::milliseconds linger_;
  bool child_ended_ = false;
  bool output_open_ = true;
  bool context_done_ = false;
  bool interrupted_ = false;
  bool killed_ = false;
  bool timed_out_ = false;
  bool killed_before_end_ = false;
  TimePoint linger_until_{};
  TimePoint give_up_output_at_{};
};

}  // namespace tarnwick::platform
