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

// The lock keeps its handle as an integer (file_lock.h is portable).
HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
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
                                    std::chrono::milliseconds wait,
                                    const std::function<void()>& on_long_wait) {
  // Every kind of sharing: the lock is the byte range below, not the open.
  // FILE_FLAG_OPEN_REPARSE_POINT: a planted link is not followed.
  HANDLE h =
      ::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    // A directory cannot be opened as a file; say what it is.
    DWORD attrs = ::GetFileAttributesW(win::Widen(path).c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return Fail(LockError(path, "not a regular file"));
    }
    return Fail(LockError(path, win::ErrorText(err)));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  // A link (opened as itself, not followed) or a directory is no lock file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Fail(LockError(path, "not a regular file"));
  }
  const auto begun = std::chrono::steady_clock::now();
  const auto until = begun + wait;
  bool told = !on_long_wait;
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
    if (!told && now - begun >= kLongLockWait) {
      told = true;
      on_long_wait();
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
