#include <windows.h>

#include "platform/error_text_windows.h"
#include "platform/file_lock.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {
namespace {

using win::UniqueHandle;

// The lock keeps its handle as an integer (file_lock.h is portable).
HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

void FileLock::Release() {
  if (handle_ != kNone) {
    OVERLAPPED ov{};
    ::UnlockFileEx(AsHandle(handle_), 0, 1, 0, &ov);
    UniqueHandle closing(AsHandle(handle_));
    handle_ = kNone;
  }
}

ErrorOr<FileLock> FileLock::Open(const std::string& path) {
  // Every kind of sharing: the lock is the byte range below, not the open.
  // FILE_FLAG_OPEN_REPARSE_POINT: a planted link is not followed.
  UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr));
  if (!h) {
    DWORD err = ::GetLastError();
    // A directory cannot be opened as a file; say what it is.
    DWORD attrs = ::GetFileAttributesW(win::Widen(path).c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return Fail("not a regular file");
    }
    return Fail(win::ErrorText(err));
  }
  // A link (opened as itself, not followed) or a directory is no lock file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Fail("not a regular file");
  }
  return FileLock(reinterpret_cast<std::intptr_t>(h.release()));
}

ErrorOr<bool> FileLock::TryLock() const {
  OVERLAPPED ov{};
  if (::LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &ov)) {
    return true;
  }
  DWORD err = ::GetLastError();
  if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
    return Fail(win::ErrorText(err));
  }
  return false;
}

bool FileLock::StillNamedBy(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION ours{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &ours)) {
    return true;  // cannot tell: the lock as taken
  }
  UniqueHandle there(::CreateFileW(win::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!there) {
    DWORD err = ::GetLastError();
    // Gone: a new file may take its place. A file waiting to be deleted
    // (access denied) keeps its name until every handle on it is closed, so
    // no new one can be made there meanwhile.
    return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(there.get(), &info)) {
    return true;
  }
  return info.dwVolumeSerialNumber == ours.dwVolumeSerialNumber &&
         info.nFileIndexHigh == ours.nFileIndexHigh && info.nFileIndexLow == ours.nFileIndexLow;
}

// Windows does not say which process holds a byte-range lock.
std::optional<std::int64_t> FileLock::Holder(const std::string& /*path*/) {
  return std::nullopt;
}

}  // namespace tarnwick::platform
