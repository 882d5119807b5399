#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include "base/text.h"
#include "platform/error_text_windows.h"
#include "platform/fs.h"
#include "platform/fs_errors.h"
#include "platform/random.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"
#include "platform/windows_path.h"

namespace tarnwick::platform {
namespace {

using win::UniqueHandle;

// "OP PATH: reason", with the file-does-not-exist kind kept for the two codes
// that mean the path is not there; any other failure (an unreachable share,
// access denied) must stop a lookup rather than send it on.
Error PathError(std::string_view op, const std::string& path, DWORD err) {
  bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  return platform::PathError(op, path, win::ErrorText(err), missing ? Missing::kYes : Missing::kNo);
}

bool WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
    DWORD done = 0;
    if (!::WriteFile(h, data.data(), chunk, &done, nullptr) || done == 0) {
      return false;
    }
    data.remove_prefix(done);
  }
  return true;
}

bool IsDirectory(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr std::size_t kTempSuffixBytes = 6;  // 12 hex digits

// The file that `path` names once a symbolic link or junction at its end is
// followed; `path` itself when it is none, or when the link leads nowhere.
std::string FinalTarget(const std::string& path) {
  std::wstring wpath = win::Widen(path);
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  UniqueHandle h(::CreateFileW(wpath.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    return path;
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      return path;
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // The "\\?\" forms (local and UNC) as plain paths.
  if (buf.starts_with(L"\\\\?\\UNC\\")) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.starts_with(L"\\\\?\\")) {
    buf = buf.substr(4);
  }
  return win::Narrow(buf);
}

// Removes ".BASE.tmp-XXXXXXXXXXXX" files in `dir` older than `min_age`
// minutes: what a save that was killed before its rename left behind.
// Younger ones may belong to a save that is running now, unless the caller
// knows otherwise.
void RemoveStaleTemporaries(const std::string& dir, const std::string& base,
                            std::uint64_t min_age = 1) {
  const std::string prefix = "." + base + ".tmp-";
  WIN32_FIND_DATAW found;
  win::UniqueFindHandle find(::FindFirstFileW(win::Widen(dir + prefix + "*").c_str(), &found));
  if (!find) {
    return;
  }
  FILETIME now_ft;
  ::GetSystemTimeAsFileTime(&now_ft);
  auto ticks = [](const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  constexpr std::uint64_t kMinute = 60ull * 10'000'000ull;  // in 100 ns ticks
  do {
    std::string name = win::Narrow(found.cFileName);
    bool ours = name.size() == prefix.size() + 2 * kTempSuffixBytes && name.starts_with(prefix);
    bool plain =
        (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (ours && plain && ticks(now_ft) >= ticks(found.ftLastWriteTime) + min_age * kMinute) {
      ::DeleteFileW(win::Widen(dir + name).c_str());
    }
  } while (::FindNextFileW(find.get(), &found));
}

// Opens the file `wtarget` for writing it in place, for when it cannot be
// replaced.
ErrorOr<UniqueHandle> OpenInPlace(const std::string& path, const std::wstring& wtarget) {
  UniqueHandle h(::CreateFileW(wtarget.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    return Fail(PathError("open", path, ::GetLastError()));
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Fail(NotRegular(path));
  }
  return h;
}

bool SeekToStart(HANDLE h) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0;
}

// Writes `data` over the file open as `h` without replacing it. Not atomic,
// so only a fallback: the content is read back, and anything but the whole
// of `data` is reported as a failure.
ErrorOr<void> WriteInPlace(const std::string& path, HANDLE h, std::string_view data) {
  if (!SeekToStart(h) || !WriteAll(h, data) || !::SetEndOfFile(h)) {
    return Fail(PathError("write", path, ::GetLastError()));
  }
  if (!::FlushFileBuffers(h)) {
    return Fail(PathError("sync", path, ::GetLastError()));
  }
  if (!SeekToStart(h)) {
    return Fail(PathError("read", path, ::GetLastError()));
  }
  std::string back;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      return Fail(PathError("read", path, ::GetLastError()));
    }
    if (got == 0 || back.size() > data.size()) {
      break;
    }
    back.append(buf, got);
  }
  if (back != data) {
    return Fail(Error("write " + path + ": the file did not keep the whole content"));
  }
  return {};
}

ErrorOr<void> RewriteInPlace(const std::string& path, const std::wstring& wtarget,
                             std::string_view data) {
  TW_ASSIGN_OR_RETURN(UniqueHandle h, OpenInPlace(path, wtarget));
  return WriteInPlace(path, h.get(), data);
}

bool OutOfRoom(DWORD err) {
  return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_NOT_ENOUGH_QUOTA;
}

// Makes room for `bytes` in the new file `h`, so that writing them later
// cannot run out of disk: the file is made that long, then written from its
// start by Commit.
DWORD Reserve(HANDLE h, std::size_t bytes) {
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(bytes);
  if (bytes == 0) {
    return ERROR_SUCCESS;
  }
  if (!::SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !::SetEndOfFile(h) || !SeekToStart(h)) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

// The same for a file rewritten in place, whose length must stay until the
// new content is there: only its allocation grows. A failure other than a
// lack of room is no reason to stop.
DWORD ReserveBeyondEnd(HANDLE h, std::size_t bytes) {
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  if (bytes > 0 && !::SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info)) {
    DWORD err = ::GetLastError();
    if (OutOfRoom(err)) {
      return err;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return win::JoinPath(parts);
}

std::string DirName(std::string_view path) {
  return win::DirName(path);
}

ErrorOr<void> StatPath(const std::string& path) {
  // Opening with no access rights follows links and works for directories
  // (FILE_FLAG_BACKUP_SEMANTICS), like stat() does.
  std::wstring wpath = win::Widen(path);
  UniqueHandle h(::CreateFileW(wpath.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    return Fail(PathError("stat", path, ::GetLastError()));
  }
  return {};
}

ErrorOr<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  std::wstring wpath = win::Widen(path);
  UniqueHandle h(::CreateFileW(wpath.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    DWORD err = ::GetLastError();
    // Opening a directory as a file is refused with "access denied"; say
    // what it is.
    if (err == ERROR_ACCESS_DENIED && IsDirectory(wpath)) {
      return Fail(Error("read " + path + ": Is a directory"));
    }
    return Fail(PathError("open", path, err));
  }
  // Pipes and character devices (CON, NUL, COM1) are not read: a read could
  // wait for ever or never end.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Fail(NotRegular(path));
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) {
    return Fail(PathError("read", path, ::GetLastError()));
  }
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return Fail(TooLarge(path, max_bytes));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) {
      return Fail(PathError("read", path, ::GetLastError()));
    }
    if (got == 0) {
      return data;
    }
    // The file may grow while it is read.
    if (data.size() + got > max_bytes) {
      return Fail(TooLarge(path, max_bytes));
    }
    data.append(buf, got);
  }
}

ErrorOr<void> MakeDirs(const std::string& path, int /*mode*/) {
  // Windows has no permission bits: a new directory takes the access rules
  // of its parent, which under the user's profile admit the user only.
  std::wstring wpath = win::Widen(path);
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return Fail(PathError("mkdir", path, ERROR_DIRECTORY));
  }
  if (auto parent = win::ParentToMake(path)) {
    TW_RETURN_IF_ERROR(MakeDirs(*parent, 0755));
  }
  if (!::CreateDirectoryW(wpath.c_str(), nullptr)) {
    DWORD err = ::GetLastError();
    // Another process may have made it in the meantime.
    if (err == ERROR_ALREADY_EXISTS && IsDirectory(wpath)) {
      return {};
    }
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

// A save made ready: the open temporary file (or, rewriting in place, the
// open target) and what Commit needs to finish it.
struct PendingSave::State {
  std::string path;      // as the caller named it, for errors
  std::wstring wtarget;  // the file that gets the content
  std::wstring wtmp;     // the temporary file; empty when rewriting in place
  UniqueHandle h;
  bool committed = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    h.reset();
    if (!committed && !wtmp.empty()) {
      ::DeleteFileW(wtmp.c_str());
    }
  }
};

PendingSave::PendingSave(std::unique_ptr<State> state) : state_(std::move(state)) {}
PendingSave::PendingSave(PendingSave&& other) noexcept = default;
PendingSave& PendingSave::operator=(PendingSave&& other) noexcept = default;
PendingSave::~PendingSave() = default;

ErrorOr<PendingSave> PendingSave::Prepare(const std::string& path, std::size_t reserve,
                                          int /*mode*/) {
  // A new file takes the access rules of its directory, which under the
  // user's profile admit the user only; Windows has no mode bits to set.
  auto state = std::make_unique<State>();
  state->path = path;
  std::string target = FinalTarget(path);
  state->wtarget = win::Widen(target);
  DWORD attrs = ::GetFileAttributesW(state->wtarget.c_str());
  bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(NotRegular(path));
  }
  std::size_t i = win::BaseNameStart(target);
  // The temporary file sits beside the target, so the final move stays on
  // one volume and is a rename.
  std::string dir = target.substr(0, i);
  std::string base = target.substr(i);
  RemoveStaleTemporaries(dir, base);

  std::string tmp;
  for (int attempt = 0; attempt < 16 && !state->h; ++attempt) {
    auto rnd = RandomBytes(kTempSuffixBytes);
    if (!rnd) {
      return Fail(Error::WithCause("open " + path + ": " + rnd.error().message(), rnd.error()));
    }
    std::string suffix;
    for (unsigned char c : *rnd) {
      AppendHexByte(suffix, c);
    }
    tmp = dir + "." + base + ".tmp-" + suffix;
    // Nobody else may open it while it is written (share mode 0).
    state->h.reset(::CreateFileW(win::Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state->h) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_EXISTS) {
        continue;
      }
      if (exists && (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT)) {
        // The directory takes no new file, but the file itself may be
        // writable: rewriting it is better than failing.
        TW_ASSIGN_OR_RETURN(state->h, OpenInPlace(path, state->wtarget));
        if (DWORD rc = ReserveBeyondEnd(state->h.get(), reserve); rc != ERROR_SUCCESS) {
          return Fail(PathError("reserve", path, rc));
        }
        return PendingSave(std::move(state));
      }
      return Fail(PathError("open", path, err));
    }
  }
  if (!state->h) {
    return Fail(PathError("open", path, ERROR_FILE_EXISTS));
  }
  state->wtmp = win::Widen(tmp);
  if (DWORD rc = Reserve(state->h.get(), reserve); rc != ERROR_SUCCESS) {
    return Fail(PathError("reserve", path, rc));
  }
  return PendingSave(std::move(state));
}

ErrorOr<void> PendingSave::Commit(std::string_view data) {
  if (!state_ || state_->committed || !state_->h) {
    return Fail(Error("save: nothing prepared"));
  }
  State& s = *state_;
  s.committed = true;
  if (s.wtmp.empty()) {
    auto written = WriteInPlace(s.path, s.h.get(), data);
    s.h.reset();
    return written;
  }
  auto fail = [&](std::string_view op, DWORD err) {
    s.h.reset();
    ::DeleteFileW(s.wtmp.c_str());
    return Fail(PathError(op, s.path, err));
  };
  if (!SeekToStart(s.h.get()) || !WriteAll(s.h.get(), data) || !::SetEndOfFile(s.h.get())) {
    return fail("write", ::GetLastError());
  }
  if (!::FlushFileBuffers(s.h.get())) {
    return fail("sync", ::GetLastError());
  }
  s.h.reset();
  // Editors, indexers, virus scanners and sync clients open files without
  // delete sharing, which makes the rename fail while they hold the file.
  // They let go quickly: try again for about two seconds, then write the
  // content into the file itself, which they do allow.
  static constexpr DWORD kBackoffMs[] = {10, 20, 40, 80, 150, 250, 400, 500, 550};
  for (std::size_t attempt = 0;; ++attempt) {
    if (::MoveFileExW(s.wtmp.c_str(), s.wtarget.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    DWORD err = ::GetLastError();
    bool held =
        err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!held) {
      return fail("rename", err);
    }
    if (attempt == std::size(kBackoffMs)) {
      auto rewritten = RewriteInPlace(s.path, s.wtarget, data);
      ::DeleteFileW(s.wtmp.c_str());
      return rewritten;
    }
    ::Sleep(kBackoffMs[attempt]);
  }
}

ErrorOr<LinkedFile> FollowLinks(const std::string& path) {
  LinkedFile out;
  out.target = FinalTarget(path);
  out.via_link = out.target != path;
  return out;
}

void RemoveSaveLeftovers(const std::string& path) {
  std::string target = FinalTarget(path);
  std::size_t i = win::BaseNameStart(target);
  RemoveStaleTemporaries(target.substr(0, i), target.substr(i), 0);
}

ErrorOr<void> RemoveFile(const std::string& path) {
  std::wstring wpath = win::Widen(path);
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Fail(Error("remove " + path + ": Is a directory"));
  }
  // A link to a directory is removed as a directory entry; DeleteFileW takes
  // file links, RemoveDirectoryW directory links, neither follows them.
  bool removed = (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
                     ? ::RemoveDirectoryW(wpath.c_str())
                     : ::DeleteFileW(wpath.c_str());
  if (!removed) {
    return Fail(PathError("remove", path, ::GetLastError()));
  }
  return {};
}

}  // namespace tarnwick::platform
