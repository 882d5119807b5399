#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/file_lock.h"
#include "platform/text_windows.h"

namespace tarnwick::platform {
namespace {

Error LockError(const std::string& path, std::string_view reason) {
  return Error("lock " + path + ": " + std::string(reason));
}

HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void FileLock::Release() {
  if (handle_ != kNone) {
    OVERLAPPED ov{};
    ::UnlockFileEx(AsHandle(handle_), 0, 1, 0, &ov);
    ::CloseHandle(AsHandle(handle_));
    handle_ = kNone;
  }
}

ErrorOr<FileLock> FileLock::Acquire(const Context& ctx, const std::string& path,
                                    std::chrono::milliseconds wait) {
  // Every kind of sharing: the lock is the byte range below, not the open.
  // FILE_FLAG_OPEN_REPARSE_POINT: a planted link is not followed.
  HANDLE h =
      ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(LockError(path, win::ErrorText(::GetLastError())));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    return Fail(LockError(path, "not a regular file"));
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    OVERLAPPED ov{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      return lock;
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
      return Fail(LockError(path, win::ErrorText(err)));
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= until || ctx.Done()) {
      return Fail(LockError(path, "timed out"));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (auto remaining = ctx.Remaining()) {
      left = std::min(left, *remaining);
    }
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace tarnwick::platform
