#include <windows.h>

#include <vector>

#include "platform/fs.h"
#include "platform/random.h"
#include "platform/text_windows.h"

namespace tarnwick::platform {
namespace {

using win::UniqueHandle;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "OP PATH: reason", with the file-does-not-exist kind kept for the codes
// that mean the path is not there.
Error PathError(std::string_view op, const std::string& path, DWORD err) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += win::ErrorText(err);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH) {
    return Error::NotExist(std::move(text));
  }
  return Error(std::move(text));
}

// The length of the volume name that starts `path`: "C:" or the
// "\\server\share" of a UNC path; 0 when there is none.
std::size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
      path[2] != '.') {
    // \\server\share: the volume ends before the separator after the share.
    std::size_t server_end = 2;
    while (server_end < path.size() && !IsSeparator(path[server_end])) {
      ++server_end;
    }
    if (server_end + 1 < path.size() && !IsSeparator(path[server_end + 1])) {
      std::size_t share_end = server_end + 1;
      while (share_end < path.size() && !IsSeparator(path[share_end])) {
        ++share_end;
      }
      return share_end;
    }
  }
  return 0;
}

// The shortest equivalent path: both separators read as "\", repeated
// separators, "." elements and ".." after a name removed; ".." at the root
// dropped. The volume name is kept as it is written.
std::string Clean(std::string_view path) {
  std::size_t vol_len = VolumeLength(path);
  std::string vol(path.substr(0, vol_len));
  for (auto& c : vol) {
    if (c == '/') {
      c = '\\';
    }
  }
  std::string_view rest = path.substr(vol_len);
  bool rooted = !rest.empty() && IsSeparator(rest.front());
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) {
      ++end;
    }
    std::string_view elem = rest.substr(start, end - start);
    start = end + 1;
    if (elem.empty() || elem == ".") {
      continue;
    }
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = vol;
  if (rooted) {
    result += '\\';
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      result += '\\';
    }
    result += out[i];
  }
  if (out.empty() && !rooted) {
    result += '.';
  }
  // A UNC volume alone is a root.
  if (vol_len > 2 && out.empty() && !rooted) {
    result = vol + "\\";
  }
  return result;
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

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) {
      continue;
    }
    if (!joined.empty() && !IsSeparator(joined.back())) {
      joined += '\\';
    }
    joined += p;
  }
  return joined.empty() ? std::string() : Clean(joined);
}

std::string DirName(std::string_view path) {
  std::size_t vol_len = VolumeLength(path);
  std::size_t i = path.size();
  while (i > vol_len && !IsSeparator(path[i - 1])) {
    --i;
  }
  std::string dir = Clean(path.substr(vol_len, i - vol_len));
  if (vol_len == 0) {
    return dir;
  }
  std::string vol(path.substr(0, vol_len));
  // "C:" + "." is the current directory of drive C, written "C:.".
  return vol + dir;
}

Result<void> StatPath(const std::string& path) {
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

Result<std::string> ReadFile(const std::string& path) {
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
  std::string data;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) {
      return Fail(PathError("read", path, ::GetLastError()));
    }
    if (got == 0) {
      return data;
    }
    data.append(buf, got);
  }
}

Result<void> MakeDirs(const std::string& path, int /*mode*/) {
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
  std::string parent = DirName(path);
  if (parent != path && parent != "." && Clean(parent) != Clean(path) &&
      parent.size() > VolumeLength(parent) + 1) {
    TW_RETURN_IF_ERROR(MakeDirs(parent, 0755));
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

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int /*mode*/) {
  // The temporary file sits beside the target, so the final move stays on
  // one volume and is a rename. It takes the access rules of its directory,
  // like a new file would.
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1]) && !(i == 2 && path[1] == ':')) {
    --i;
  }
  std::string dir = path.substr(0, i);
  std::string base = path.substr(i);
  UniqueHandle h;
  std::string tmp;
  for (int attempt = 0; attempt < 16 && !h; ++attempt) {
    auto rnd = RandomBytes(6);
    if (!rnd) {
      return Fail(Error::WithCause("open " + path + ": " + rnd.error().message(), rnd.error()));
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char c : *rnd) {
      suffix += kDigits[c >> 4];
      suffix += kDigits[c & 15];
    }
    tmp = dir + "." + base + ".tmp-" + suffix;
    // Nobody else may open it while it is written (share mode 0).
    h.reset(::CreateFileW(win::Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h && ::GetLastError() != ERROR_FILE_EXISTS) {
      return Fail(PathError("open", path, ::GetLastError()));
    }
  }
  if (!h) {
    return Fail(PathError("open", path, ERROR_FILE_EXISTS));
  }
  std::wstring wtmp = win::Widen(tmp);
  auto fail = [&](std::string_view op, DWORD err) {
    h.reset();
    ::DeleteFileW(wtmp.c_str());
    return Fail(PathError(op, path, err));
  };
  if (!WriteAll(h.get(), data)) {
    return fail("write", ::GetLastError());
  }
  if (!::FlushFileBuffers(h.get())) {
    return fail("sync", ::GetLastError());
  }
  h.reset();
  if (!::MoveFileExW(wtmp.c_str(), win::Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("rename", ::GetLastError());
  }
  return {};
}

}  // namespace tarnwick::platform
