/*
 * Acquires a lock file by polling: open it, try the lock without blocking, confirm that the path
 * still names the same file, and otherwise sleep and retry until the deadline passes or the
 * context is done. The system-specific members do the opening, locking and checking, while the
 * loop here decides their order and timing.
 */
#include "platform/file_lock.h"

#include <algorithm>
#include <thread>

namespace tarnwick::platform {
namespace {

Error LockError(const std::string& path, std::string_view reason) {
  return Error("lock " + path + ": " + std::string(reason));
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The old lock must go first, or overwriting handle_ would leak its handle and leave it
    // locked.
    Release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

ErrorOr<FileLock> FileLock::Acquire(const Context& ctx, const std::string& path,
                                    std::chrono::milliseconds wait,
                                    const std::function<void()>& on_long_wait) {
  ErrorOr<FileLock> opened = Open(path);
  if (!opened) {
    return Fail(LockError(path, opened.error().message()));
  }
  FileLock lock = std::move(*opened);
  const auto begun = std::chrono::steady_clock::now();
  const auto until = begun + wait;
  // Starts out true when there is no callback, so an empty function is never called.
  bool told = !on_long_wait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    ErrorOr<bool> taken = lock.TryLock();
    if (!taken) {
      return Fail(LockError(path, taken.error().message()));
    }
    if (*taken) {
      if (lock.StillNamedBy(path)) {
        return lock;
      }
      // The file was removed or replaced while we waited: the lock that
      // counts is the one on the file there now.
      lock.Release();
      opened = Open(path);
      if (!opened) {
        return Fail(LockError(path, opened.error().message()));
      }
      lock = std::move(*opened);
      // With time left, the new file is tried at once without a pause; otherwise control falls
      // through to the timeout below.
      if (std::chrono::steady_clock::now() < until && !ctx.Done()) {
        continue;
      }
    }
    auto now = std::chrono::steady_clock::now();
    // Checked only after a try, so a wait of zero still gets one attempt.
    if (now >= until || ctx.Done()) {
      return Fail(Error::WithDetail("lock " + path + ": timed out", LockHeld(Holder(path))));
    }
    if (!told && now - begun >= kLongLockWait) {
      told = true;
      on_long_wait();
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (auto remaining = ctx.Remaining()) {
      left = std::min(left, *remaining);
    }
    // The pause runs 5, 10, 20, 40 and then stays at 50 ms, cut to the time left so that the last
    // sleep is not asked to outlast the limit.
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace tarnwick::platform
