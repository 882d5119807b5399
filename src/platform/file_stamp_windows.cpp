/*
 * Opens the file just to query its metadata, then joins the split 32-bit halves of the write time
 * and the size into 64-bit values. A failed open and a failed query both go through StampError,
 * which decides what counts as missing.
 */
#include <windows.h>

#include "platform/error_text_windows.h"
#include "platform/file_stamp.h"
#include "platform/fs_errors.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {
namespace {

Error StampError(const std::string& path, DWORD err) {
  // An unreachable network path counts as missing here, while StatPath reports it as another
  // error.
  bool missing =
      err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH;
  return PathError("stat", path, win::ErrorText(err), missing ? Missing::kYes : Missing::kNo);
}

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open directories, so they get a stamp too.
ErrorOr<FileStamp> StampFile(const std::string& path) {
  // Opening with no access rights follows links, as stat() does.
  win::UniqueHandle h(::CreateFileW(win::Widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    return Fail(StampError(path, ::GetLastError()));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    return Fail(StampError(path, ::GetLastError()));
  }
  // FILETIME counts 100-nanosecond intervals.
  std::int64_t ticks = (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime;
  // The low half is unsigned, so widening it leaves the high half intact: high 1 and low 5 give
  // 4294967301.
  std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return FileStamp{ticks * 100, size};
}

}  // namespace tarnwick::platform
