#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tarnwick::platform {

// How long a wait for a lock lasts before FileLock::Acquire says so.
inline constexpr std::chrono::seconds kLongLockWait{1};

// Carried by Acquire's "timed out" error: the process that holds the lock,
// where the system can tell (Linux); absent elsewhere.
struct LockHeld final : ErrorDetail {
  explicit LockHeld(std::optional<std::int64_t> pid) : holder(pid) {}
  std::optional<std::int64_t> holder;
};

// An exclusive advisory lock on a lock file, held across processes until the
// object goes away (flock on POSIX, LockFileEx on Windows). It only keeps out
// others that take the same lock; it never stops a plain read or write.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  // Takes the lock on `path`, creating the file (empty, mode 0600) when it is
  // missing. While another holder has it, tries again every few milliseconds
  // for at most `wait`, and no longer than `ctx` allows; then fails with
  // "lock PATH: timed out" (with LockHeld). `on_long_wait`, when given, is called once when
  // the wait has lasted kLongLockWait. A link at `path` is not followed:
  // anything but a regular file there (a directory, a FIFO, a link, a
  // device) fails with "lock PATH: not a regular file". A lock file that root
  // creates in another user's directory is given to that user (POSIX).
  // The lock is only taken on the file that `path` still names once it is
  // held: a lock file that another program removed or replaced meanwhile
  // would let a second process hold "the" lock at the same time, so the
  // lock is taken again on the file found there now.
  static ErrorOr<FileLock> Acquire(const Context& ctx, const std::string& path,
                                   std::chrono::milliseconds wait,
                                   const std::function<void()>& on_long_wait = {});

  bool held() const { return handle_ != kNone; }
  void Release();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}

  // The system's parts of Acquire; their errors give the reason only
  // ("not a regular file"), which Acquire puts after "lock PATH: ".
  // Opens (or creates) the lock file at `path`, which must be a regular file.
  static ErrorOr<FileLock> Open(const std::string& path);
  // Takes the lock if it is free, without waiting: false while another
  // holder has it.
  ErrorOr<bool> TryLock() const;
  // True while `path` names the file this lock is open on.
  bool StillNamedBy(const std::string& path) const;
  // The process that holds a lock on the file at `path`, where the system
  // can tell.
  static std::optional<std::int64_t> Holder(const std::string& path);

  // A file descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t handle_ = kNone;
};

}  // namespace tarnwick::platform
