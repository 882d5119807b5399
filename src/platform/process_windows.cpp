#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/head_tail_buffer.h"
#include "platform/child_watch.h"
#include "platform/launch_windows.h"
#include "platform/process.h"
#include "platform/run_child.h"
#include "platform/script_command.h"
#include "platform/search_path_windows.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using win::UniqueHandle;

// ---- Ending the child's job when we are interrupted ---------------------

// The job of the child that runs now. Ctrl-C, Ctrl-Break and closing the
// console run the handler on a thread of its own; the lock keeps the handle
// from being closed under it.
std::mutex g_job_mu;
HANDLE g_job = nullptr;

BOOL WINAPI EndJobOnInterrupt(DWORD) {
  {
    std::lock_guard<std::mutex> lock(g_job_mu);
    if (g_job != nullptr) {
      ::TerminateJobObject(g_job, 1);
    }
  }
  return FALSE;  // the next handler (by default: end this process) runs too
}

// While alive, an interrupt of this process ends `job` (and with it the
// check script and everything it started) before the process goes.
class InterruptGuard {
 public:
  explicit InterruptGuard(HANDLE job) {
    {
      std::lock_guard<std::mutex> lock(g_job_mu);
      g_job = job;
    }
    installed_ = ::SetConsoleCtrlHandler(EndJobOnInterrupt, TRUE) != 0;
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() {
    if (installed_) {
      ::SetConsoleCtrlHandler(EndJobOnInterrupt, FALSE);
    }
    std::lock_guard<std::mutex> lock(g_job_mu);
    g_job = nullptr;
  }

 private:
  bool installed_ = false;
};

// ---- The output pipe ----------------------------------------------------

// An inbound pipe whose read end we can wait on with a time limit
// (overlapped I/O; anonymous pipes have none) and whose write end the child
// inherits. The name is unique to this process and this run.
bool MakeOutputPipe(UniqueHandle& read_end, UniqueHandle& write_end) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\tarnwick-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
  read_end.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!read_end) {
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(write_end);
}

// One overlapped read at a time on the pipe's read end.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    ov_.hEvent = event_.get();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (pending_) {
      // The buffer must outlive the read: cancel it and wait for the end.
      ::CancelIoEx(pipe_, &ov_);
      DWORD got = 0;
      ::GetOverlappedResult(pipe_, &ov_, &got, TRUE);
    }
  }

  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  // Starts a read unless one is pending; data that is there already is
  // appended to `out` at once.
  void Start(HeadTailBuffer& out) {
    while (open_ && !pending_) {
      ::ResetEvent(event_.get());
      DWORD got = 0;
      if (::ReadFile(pipe_, buf_, sizeof buf_, &got, &ov_)) {
        out.Append(std::string_view(buf_, got));
        continue;
      }
      DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
        pending_ = true;
      } else if (err == ERROR_MORE_DATA) {
        ::GetOverlappedResult(pipe_, &ov_, &got, FALSE);
        out.Append(std::string_view(buf_, got));
      } else {
        open_ = false;  // ERROR_BROKEN_PIPE: every writer has gone
      }
    }
  }

  // Collects a read that has completed (its event is set).
  void Finish(HeadTailBuffer& out) {
    if (!pending_) {
      return;
    }
    DWORD got = 0;
    if (::GetOverlappedResult(pipe_, &ov_, &got, FALSE)) {
      pending_ = false;
      out.Append(std::string_view(buf_, got));
      return;
    }
    DWORD err = ::GetLastError();
    if (err == ERROR_IO_INCOMPLETE) {
      return;
    }
    pending_ = false;
    if (err == ERROR_MORE_DATA) {
      out.Append(std::string_view(buf_, got));
    } else {
      open_ = false;
    }
  }

 private:
  HANDLE pipe_;
  UniqueHandle event_;
  OVERLAPPED ov_{};
  char buf_[65536];
  bool pending_ = false;
  bool open_ = true;
};

// ---- Starting the child -------------------------------------------------

// A job that kills everything in it when its last handle closes: even if
// this process dies without cleaning up, nothing of the script is left.
UniqueHandle MakeKillOnCloseJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

// Starts `argv` suspended, with standard input from NUL and both output
// streams on `out`, handing down no other handle.
std::expected<win::Launched, DWORD> Spawn(const std::wstring& program,
                                          const std::vector<std::string>& argv, HANDLE out) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in) {
    return std::unexpected(::GetLastError());
  }
  // Suspended until it is in the job, so that nothing it starts escapes.
  // A process group of its own: a Ctrl-C at the console is ours to handle.
  return win::Launch(program, argv, {null_in.get(), out, out},
                     CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP);
}

}  // namespace

// Longer than 80 lines on purpose: the start, the watch over the pipe and the
// job, and the exit code share the child's handles, as in the POSIX version.
// NOLINTNEXTLINE(readability-function-size)
CapturedRun RunChild(const std::vector<std::string>& argv, const Context& ctx,
                     const CaptureOptions& options) {
  CapturedRun run;
  auto program = win::FindProgram(argv[0]);
  if (!program) {
    return run;
  }
  UniqueHandle read_end, write_end;
  if (!MakeOutputPipe(read_end, write_end)) {
    return run;
  }
  UniqueHandle job = MakeKillOnCloseJob();
  if (!job) {
    return run;
  }
  InterruptGuard guard(job.get());
  auto launched = Spawn(*program, argv, write_end.get());
  if (!launched) {
    return run;
  }
  UniqueHandle process = std::move(launched->process);
  UniqueHandle thread = std::move(launched->thread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return run;
  }
  ::ResumeThread(thread.get());
  thread.reset();
  // Our copy of the write end must go, or the pipe never reports the end.
  write_end.reset();
  run.started = true;

  PipeReader reader(read_end.get());
  HeadTailBuffer output(options.keep_head, options.keep_tail);
  ChildWatch watch(ctx.deadline(), options.linger);

  for (;;) {
    reader.Start(output);
    if (!reader.open()) {
      watch.OutputClosed();
    }
    auto now = Clock::now();
    if (!watch.child_ended() && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      watch.ChildEnded(now);
    }
    if (!watch.killed() && ctx.Done()) {
      watch.ContextDone();
    }
    ChildWatch::Action next = watch.Next(now);
    if (next.what == ChildWatch::Do::kKill) {
      ::TerminateJobObject(job.get(), 1);
      // A process outside the job could still hold the output open.
      watch.Killed(now);
      next = watch.Next(now);
    }
    if (next.what == ChildWatch::Do::kStop) {
      break;
    }

    HANDLE handles[2];
    DWORD count = 0;
    if (reader.open()) {
      handles[count++] = reader.event();
    }
    if (!watch.child_ended()) {
      handles[count++] = process.get();
    }
    if (count == 0) {
      break;
    }
    DWORD rc =
        ::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(next.wait.count()));
    if (reader.open() && rc == WAIT_OBJECT_0) {
      reader.Finish(output);
    }
  }
  run.output = output.Text();
  run.timed_out = watch.timed_out();
  ::WaitForSingleObject(process.get(), INFINITE);
  // A script killed before it ended has the kill's exit code, not its own.
  DWORD code = 0;
  if (!watch.killed_before_end() && ::GetExitCodeProcess(process.get(), &code)) {
    run.exit_code = static_cast<int>(code);
  }
  run.output = win::ConsoleOutputToUTF8(run.output);
  return run;
}

std::optional<CommandLineExcess> CommandLineTooLong(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    return std::nullopt;
  }
  // The command line is built as Launch builds it.
  auto program = win::FindProgram(argv[0]);
  std::wstring cmd = win::LaunchCommandLine(program ? *program : win::Widen(argv[0]), argv);
  if (cmd.size() > kWindowsCommandLineLimit) {
    return CommandLineExcess{cmd.size(), kWindowsCommandLineLimit, "characters"};
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
