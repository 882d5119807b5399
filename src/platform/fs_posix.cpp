#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace tarnwick::platform {
namespace {

// "OP PATH: reason", with the file-does-not-exist kind kept for ENOENT.
Error PathError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": ";
  text += std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) {
    return Error::NotExist(std::move(text));
  }
  return Error(std::move(text));
}

// Owns a file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (close can report a delayed write error).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string Clean(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view elem = path.substr(start, end - start);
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
  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) {
      result += '/';
    }
    result += out[i];
  }
  return result.empty() ? "." : result;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += '/';
    }
    joined += p;
  }
  return joined.empty() ? std::string() : Clean(joined);
}

std::string DirName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return Clean(path.substr(0, slash + 1));
}

Result<void> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(PathError("stat", path, errno));
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return Fail(PathError("open", path, errno));
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) {
      return data;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> MakeDirs(const std::string& path, int mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    TW_RETURN_IF_ERROR(MakeDirs(parent, mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  // An existing file keeps its permissions.
  struct stat st;
  mode_t final_mode = static_cast<mode_t>(mode);
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    final_mode = st.st_mode & 07777;
  }
  std::string dir = DirName(path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = JoinPath({dir, "." + base + ".tmp-XXXXXX"});
  // mkostemp creates the file with mode 0600, so the secret never sits in a
  // wider-open file even for a moment.
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return Fail(PathError("open", path, errno));
  }
  auto fail = [&](std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  if (::fchmod(fd.get(), final_mode) != 0) {
    return fail("chmod", errno);
  }
  if (!WriteAll(fd.get(), data)) {
    return fail("write", errno);
  }
  if (::fsync(fd.get()) != 0) {
    return fail("sync", errno);
  }
  if (fd.Close() != 0) {
    return fail("close", errno);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail("rename", errno);
  }
  // Make the rename itself durable; a failure here does not undo the write.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) {
    ::fsync(dirfd.get());
  }
  return {};
}

}  // namespace tarnwick::platform
