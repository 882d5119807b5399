#include "platform/child_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Do = ChildWatch::Do;

// A fake clock: every time is an offset from the start of the run.
ChildWatch::TimePoint At(microseconds offset) {
  return ChildWatch::TimePoint{} + std::chrono::hours(1) + offset;
}

// One thing that happens to a run, or one question asked of the watch and
// the answer expected.
struct Step {
  enum Kind { kEnded, kClosed, kContextDone, kInterrupted, kKilled, kNext } kind;
  microseconds at{0};
  Do expect = Do::kWait;
  milliseconds wait{0};
};

Step Ended(microseconds at) {
  return {Step::kEnded, at};
}
Step Closed() {
  return {Step::kClosed};
}
Step ContextDone() {
  return {Step::kContextDone};
}
Step Interrupted() {
  return {Step::kInterrupted};
}
Step Killed(microseconds at) {
  return {Step::kKilled, at};
}
Step Wait(microseconds at, milliseconds wait) {
  return {Step::kNext, at, Do::kWait, wait};
}
Step Kill(microseconds at) {
  return {Step::kNext, at, Do::kKill};
}
Step Stop(microseconds at) {
  return {Step::kNext, at, Do::kStop};
}

const char* Name(Do d) {
  switch (d) {
    case Do::kWait:
      return "wait";
    case Do::kKill:
      return "kill";
    case Do::kStop:
      return "stop";
  }
  return "?";
}

struct WatchCase {
  std::string name;
  std::optional<milliseconds> deadline;  // from the start of the run
  milliseconds linger;
  std::vector<Step> steps;
  bool timed_out;
  bool killed_before_end;
};

void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

class ChildWatchDecides : public ::testing::TestWithParam<WatchCase> {};

TEST_P(ChildWatchDecides, AsTheEventsCome) {
  const auto& c = GetParam();
  std::optional<ChildWatch::TimePoint> deadline;
  if (c.deadline) {
    deadline = At(*c.deadline);
  }
  ChildWatch watch(deadline, c.linger);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at.count()) + " us");
    switch (s.kind) {
      case Step::kEnded:
        watch.ChildEnded(At(s.at));
        break;
      case Step::kClosed:
        watch.OutputClosed();
        break;
      case Step::kContextDone:
        watch.ContextDone();
        break;
      case Step::kInterrupted:
        watch.Interrupted();
        break;
      case Step::kKilled:
        watch.Killed(At(s.at));
        break;
      case Step::kNext: {
        ChildWatch::Action got = watch.Next(At(s.at));
        EXPECT_EQ(Name(got.what), std::string(Name(s.expect)));
        EXPECT_EQ(got.wait.count(), s.wait.count());
        break;
      }
    }
  }
  EXPECT_EQ(watch.timed_out(), c.timed_out);
  EXPECT_EQ(watch.killed_before_end(), c.killed_before_end);
}

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(
    Runs, ChildWatchDecides,
    ::testing::Values(
        // The plain run: output closes as the main process ends; nothing to
        // kill but what it may have left without output.
        WatchCase{"EndsWithItsOutput",
                  20000ms,
                  2000ms,
                  {Wait(0ms, 50ms), Wait(30ms, 50ms), Closed(), Ended(40ms), Kill(40ms),
                   Killed(41ms), Stop(41ms)},
                  false,
                  false},
        // Waits shrink to meet the deadline, rounded up so that none ends just
        // short of it; at the deadline the child is killed, and output is
        // read for at most the linger time after the kill.
        WatchCase{
            "DeadlineBeforeExit",
            400ms,
            2000ms,
            {Wait(0ms, 50ms), Wait(380ms, 20ms), Wait(399200us, 1ms), Kill(400ms), Killed(400ms),
             Wait(400ms, 50ms), Ended(420ms), Wait(2390ms, 10ms), Stop(2400ms)},
            true,
            true},
        WatchCase{
            "DeadlineWithOutputClosedByTheKill",
            400ms,
            2000ms,
            {Kill(400ms), Killed(405ms), Closed(), Wait(405ms, 50ms), Ended(410ms), Stop(410ms)},
            true,
            true},
        // A leftover holds the output open: the linger time runs from the end
        // of the main process, then everything goes; the linger time again
        // bounds the reading after the kill, counted from the kill's end.
        WatchCase{
            "LingerExpiresWithThePipeOpen",
            std::nullopt,
            300ms,
            {Wait(0ms, 50ms), Ended(100ms), Wait(100ms, 50ms), Wait(380ms, 20ms), Kill(400ms),
             Killed(450ms), Wait(450ms, 50ms), Wait(700ms, 50ms), Wait(740ms, 10ms), Stop(750ms)},
            false,
            false},
        WatchCase{
            "PipeClosesDuringLinger",
            std::nullopt,
            300ms,
            {Ended(100ms), Wait(100ms, 50ms), Closed(), Kill(150ms), Killed(150ms), Stop(150ms)},
            false,
            false},
        // Output closed early is no end: the main process is still waited for.
        WatchCase{"OutputClosedBeforeExit",
                  std::nullopt,
                  300ms,
                  {Closed(), Wait(10ms, 50ms), Wait(5000ms, 50ms), Ended(5000ms), Kill(5000ms),
                   Killed(5000ms), Stop(5000ms)},
                  false,
                  false},
        WatchCase{"NoLinger",
                  std::nullopt,
                  0ms,
                  {Ended(100ms), Kill(100ms), Killed(100ms), Stop(100ms)},
                  false,
                  false},
        WatchCase{"LingerCutShortByTheDeadline",
                  420ms,
                  300ms,
                  {Ended(400ms), Wait(400ms, 20ms), Kill(420ms), Killed(420ms), Wait(420ms, 50ms)},
                  true,
                  false},
        WatchCase{"DeadlineWhileLingering",
                  400ms,
                  5000ms,
                  {Ended(100ms), Wait(100ms, 50ms), Wait(390ms, 10ms), Kill(400ms), Killed(400ms),
                   Closed(), Stop(400ms)},
                  true,
                  false},
        WatchCase{"Cancelled",
                  std::nullopt,
                  2000ms,
                  {Wait(0ms, 50ms), ContextDone(), Kill(200ms), Killed(200ms), Closed(),
                   Wait(200ms, 50ms), Ended(210ms), Stop(210ms)},
                  true,
                  true},
        // Once the leftovers have been killed because the main process was
        // over, the context's end comes too late to make it a time-out.
        WatchCase{
            "ContextDoneAfterTheLingerKill",
            std::nullopt,
            300ms,
            {Ended(0ms), Kill(300ms), Killed(300ms), ContextDone(), Wait(310ms, 50ms), Stop(600ms)},
            false,
            false},
        // About to end from a signal: kill at once, then no waiting for the
        // main process or its output.
        WatchCase{"Interrupted",
                  20000ms,
                  2000ms,
                  {Wait(0ms, 50ms), Interrupted(), ContextDone(), Kill(100ms), Killed(100ms),
                   Stop(100ms)},
                  false,
                  false},
        WatchCase{"InterruptedAfterTheKill",
                  400ms,
                  2000ms,
                  {Kill(400ms), Killed(400ms), Wait(400ms, 50ms), Interrupted(), Stop(410ms)},
                  true,
                  true}),
    [](const auto& p) { return p.param.name; });

// The end of the main process counts from when it was first seen.
TEST(ChildWatch, EndSeenTwiceKeepsTheFirstTime) {
  ChildWatch watch(std::nullopt, milliseconds(300));
  watch.ChildEnded(At(100ms));
  watch.ChildEnded(At(350ms));
  EXPECT_EQ(watch.Next(At(390ms)).wait, milliseconds(10));
  EXPECT_EQ(watch.Next(At(400ms)).what, Do::kKill);
}

}  // namespace
}  // namespace tarnwick::platform
