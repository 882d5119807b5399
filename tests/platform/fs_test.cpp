#include "platform/fs.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = std::size_t{1} << 20;

int ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

int EntriesIn(const std::string& dir) {
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
  }
  return entries;
}

TEST(JoinPathTest, JoinsAndCleans) {
  struct Case {
    std::initializer_list<std::string_view> parts;
    std::string want;
  };
  const Case cases[] = {
      {{"/home/u", ".tarnwick", "lab"}, "/home/u/.tarnwick/lab"},
      {{"/home/u/", "/x//y/", "z"}, "/home/u/x/y/z"},
      {{"a", "..", "b"}, "b"},
      {{"/", "..", "etc"}, "/etc"},
      {{"", "a", ""}, "a"},
      {{"", ""}, ""},
      {{"  spaced ", "f"}, "  spaced /f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.parts), c.want);
  }
  EXPECT_EQ(DirName("/a/b/c.json"), "/a/b");
  EXPECT_EQ(DirName("c.json"), ".");
}

TEST(FsTest, MissingFilesAreNotExistErrors) {
  TempDir tmp;
  auto read = ReadFile(tmp.Join("nope"), kLimit);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().IsNotExist());
  EXPECT_EQ(read.error().message(), "open " + tmp.Join("nope") + ": No such file or directory");
  auto st = StatPath(tmp.Join("nope/deeper"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsNotExist());

  // A directory exists, but reading it is an error of another kind.
  EXPECT_TRUE(StatPath(tmp.path()));
  auto dir = ReadFile(tmp.path(), kLimit);
  ASSERT_FALSE(dir);
  EXPECT_FALSE(dir.error().IsNotExist());
}

TEST(FsTest, SaveFileCreatesWithModeAndKeepsExistingMode) {
  TempDir tmp;
  std::string dir = tmp.Join("a/b/c");
  ASSERT_TRUE(MakeDirs(dir, 0755));
  EXPECT_EQ(ModeOf(tmp.Join("a")), 0755);
  EXPECT_TRUE(MakeDirs(dir, 0755)) << "existing directories are fine";

  std::string file = dir + "/secret.json";
  ASSERT_TRUE(SaveFile(file, "one", 0600));
  EXPECT_EQ(ModeOf(file), 0600);
  EXPECT_EQ(*ReadFile(file, kLimit), "one");

  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(SaveFile(file, "two, longer", 0600));
  EXPECT_EQ(ModeOf(file), 0640);
  EXPECT_EQ(*ReadFile(file, kLimit), "two, longer");
  ASSERT_TRUE(SaveFile(file, "", 0600));
  EXPECT_EQ(*ReadFile(file, kLimit), "");
  EXPECT_EQ(EntriesIn(dir), 1) << "no temporary file is left beside the target";
}

TEST(FsTest, SaveFileFailsCleanlyWhenTheTargetIsADirectory) {
  TempDir tmp;
  std::string target = tmp.Join("target");
  ASSERT_TRUE(MakeDirs(target + "/inside", 0755));
  EXPECT_FALSE(SaveFile(target, "data", 0600));
  EXPECT_EQ(EntriesIn(tmp.path()), 1) << "the temporary file is removed after a failed rename";
}

// Reads `path` on another thread. A read still waiting after five seconds
// (a FIFO opened for reading waits for a writer, and then for data) is set
// free by opening and closing the FIFO's writing end, so that the test fails
// rather than hangs.
ErrorOr<std::string> ReadGuarded(const std::string& path, std::size_t limit,
                                 const std::string& fifo) {
  auto read = std::async(std::launch::async, [&] { return ReadFile(path, limit); });
  if (read.wait_for(5s) == std::future_status::timeout) {
    ADD_FAILURE() << "reading " << path << " blocked";
    for (int i = 0; i < 100 && read.wait_for(50ms) == std::future_status::timeout; ++i) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  return read.get();
}

TEST(FsTest, ReadTakesOnlyRegularFilesWithinTheBound) {
  TempDir tmp;
  std::string fifo = tmp.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", tmp.Join("zero").c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), tmp.Join("to-fifo").c_str()), 0);
  // A sparse file: large on paper, nothing on disk.
  std::string sparse = tmp.WriteFile("sparse", "");
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{1} << 30), 0);
  std::string full = tmp.WriteFile("full", std::string(kLimit, 'x'));
  std::string eleven = tmp.WriteFile("eleven", "eleven byte");

  struct Case {
    std::string path;
    std::size_t limit;
    std::string want;  // the error text; empty: read whole
  };
  const Case cases[] = {
      {fifo, kLimit, "open " + fifo + ": not a regular file"},
      {tmp.Join("to-fifo"), kLimit, "open " + tmp.Join("to-fifo") + ": not a regular file"},
      {tmp.Join("zero"), kLimit, "open " + tmp.Join("zero") + ": not a regular file"},
      {"/dev/null", kLimit, "open /dev/null: not a regular file"},
      {sparse, kLimit, "read " + sparse + ": file is larger than 1 MiB"},
      {sparse, std::size_t{64} << 20, "read " + sparse + ": file is larger than 64 MiB"},
      {eleven, 10, "read " + eleven + ": file is larger than 10 bytes"},
      {eleven, 11, ""},
      {full, kLimit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = ReadGuarded(c.path, c.limit, fifo);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), c.limit);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_FALSE(got.error().IsNotExist());
    }
  }
}

// Only an absent file is "does not exist": a path through a regular file is
// broken, and a lookup must stop there rather than go on elsewhere.
TEST(FsTest, APathThroughAFileIsNotAMissingFile) {
  TempDir tmp;
  std::string through = tmp.WriteFile("plain", "x") + "/credentials.json";
  auto read = ReadFile(through, kLimit);
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().IsNotExist());
  EXPECT_EQ(read.error().message(), "open " + through + ": Not a directory");
  auto st = StatPath(through);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().IsNotExist()) << st.error().message();
}

struct FileInfo {
  bool link = false;
  int mode = 0;
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

FileInfo Info(const std::string& path) {
  struct stat lst {};
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &lst), 0) << path;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {S_ISLNK(lst.st_mode), static_cast<int>(st.st_mode & 07777), st.st_ino, st.st_uid,
          st.st_gid};
}

std::string LinkText(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// A link at the saved path (a dotfiles folder, or one planted by someone
// else) stays a link; its final target gets the content, never with a mode
// wider than asked for.
TEST(FsTest, SaveThroughALinkKeepsTheLinkAndNeverWidensTheMode) {
  struct Case {
    std::string name;
    std::string link;           // what the link at "cfg/creds.json" points to
    std::string target;         // the file that must get the content, under the temp dir
    std::optional<int> before;  // the target's mode before; nullopt: it does not exist
    int want_mode;
  };
  const Case cases[] = {
      {"absolute link to a 0644 file", "{dir}/dotfiles/creds.json", "dotfiles/creds.json", 0644,
       0600},
      {"relative link to a 0600 file", "../dotfiles/creds.json", "dotfiles/creds.json", 0600, 0600},
      {"a link to a link", "../dotfiles/middle", "dotfiles/creds.json", 0640, 0600},
      {"a read-only target stays read-only", "../dotfiles/creds.json", "dotfiles/creds.json", 0400,
       0400},
      {"a dangling link gets its target made", "../dotfiles/new.json", "dotfiles/new.json",
       std::nullopt, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_TRUE(MakeDirs(tmp.Join("cfg"), 0755));
    ASSERT_TRUE(MakeDirs(tmp.Join("dotfiles"), 0755));
    ::symlink("creds.json", tmp.Join("dotfiles/middle").c_str());
    std::string target = tmp.Join(c.target);
    if (c.before) {
      tmp.WriteFile(c.target, "old", *c.before);
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(*c.before)), 0);
    }
    std::string link_text = c.link;
    if (link_text.starts_with("{dir}")) {
      link_text = tmp.path() + link_text.substr(5);
    }
    std::string path = tmp.Join("cfg/creds.json");
    ASSERT_EQ(::symlink(link_text.c_str(), path.c_str()), 0);

    auto saved = SaveFile(path, "{\"access_token\":\"secret\"}", 0600);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(Info(path).link) << "the link was replaced by a file";
    EXPECT_EQ(LinkText(path), link_text);
    EXPECT_EQ(testing::ReadWholeFile(target), "{\"access_token\":\"secret\"}");
    EXPECT_EQ(Info(target).mode, c.want_mode);
    EXPECT_EQ(EntriesIn(tmp.Join("cfg")), 1) << "nothing left beside the link";
    EXPECT_EQ(EntriesIn(tmp.Join("dotfiles")), 2) << "nothing left beside the target";
  }
}

// A FIFO, a device or a directory at the path, or at the end of a link, is
// neither written nor replaced by a file.
TEST(FsTest, SaveRefusesATargetThatIsNoRegularFile) {
  TempDir tmp;
  std::string fifo = tmp.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", tmp.Join("to-null").c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), tmp.Join("to-fifo").c_str()), 0);
  for (const std::string& path : {fifo, tmp.Join("to-null"), tmp.Join("to-fifo")}) {
    auto saved = SaveFile(path, "data", 0600);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().message(), "open " + path + ": not a regular file");
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(Info(tmp.Join("to-null")).link);
  EXPECT_EQ(EntriesIn(tmp.path()), 3);
}

constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 12346;

// Run as root for the learner (sudo -E), a save leaves the learner's file
// theirs.
TEST(FsTest, SaveKeepsTheOwnerAndGroupOfAnExistingFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  TempDir tmp;
  std::string file = tmp.WriteFile("creds.json", "old", 0640);
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_TRUE(SaveFile(file, "new content", 0600));
  FileInfo after = Info(file);
  EXPECT_EQ(after.uid, kOtherUser);
  EXPECT_EQ(after.gid, kOtherGroup);
  EXPECT_EQ(after.mode, 0640);
  EXPECT_EQ(testing::ReadWholeFile(file), "new content");

  std::string fresh = tmp.Join("fresh.json");
  ASSERT_TRUE(SaveFile(fresh, "x", 0600));
  EXPECT_EQ(Info(fresh).uid, 0u) << "a new file belongs to whoever saves it";
}

// Runs `save` as another user when we are root (root writes any directory,
// so only another user shows the fault), else in this process. The result
// is the save's error text, or "" when it worked.
std::string SaveAsUser(const std::function<ErrorOr<void>()>& save) {
  if (::geteuid() != 0) {
    auto r = save();
    return r ? "" : r.error().message();
  }
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string msg = "could not change user";
    if (::setgroups(0, nullptr) == 0 && ::setgid(kOtherGroup) == 0 && ::setuid(kOtherUser) == 0) {
      auto r = save();
      msg = r ? "" : r.error().message();
    }
    (void)!::write(pipefd[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) {
    msg.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return msg;
}

// A writable file in a directory that takes no new file (a managed machine)
// is rewritten in place; a file that cannot be written is left as it was.
TEST(FsTest, SaveRewritesInPlaceWhenTheDirectoryTakesNoNewFile) {
  TempDir tmp;
  const uid_t owner = ::geteuid() == 0 ? kOtherUser : ::geteuid();
  const gid_t group = ::geteuid() == 0 ? kOtherGroup : ::getegid();
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  std::string dir = tmp.Join("locked");
  std::string file = tmp.WriteFile("locked/creds.json", "an old and longer content", 0600);
  std::string stuck = tmp.WriteFile("locked/stuck.json", "stays", 0400);
  ASSERT_EQ(::chown(file.c_str(), owner, group), 0);
  ASSERT_EQ(::chown(stuck.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  ino_t inode = Info(file).inode;

  EXPECT_EQ(SaveAsUser([&] { return SaveFile(file, "new", 0600); }), "");
  EXPECT_EQ(testing::ReadWholeFile(file), "new");
  EXPECT_EQ(Info(file).inode, inode);
  EXPECT_EQ(Info(file).mode, 0600);

  EXPECT_EQ(SaveAsUser([&] { return SaveFile(stuck, "lost", 0600); }),
            "open " + stuck + ": Permission denied");
  EXPECT_EQ(testing::ReadWholeFile(stuck), "stays");
  EXPECT_EQ(SaveAsUser([&] { return SaveFile(tmp.Join("locked/new.json"), "x", 0600); }),
            "open " + tmp.Join("locked/new.json") + ": Permission denied");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(EntriesIn(dir), 2);
}

// What a save killed before its rename leaves behind goes at the next save
// of that file; younger files may belong to a save running now, and other
// names are not ours.
TEST(FsTest, SaveRemovesItsOwnLeftoversOlderThanAMinute) {
  TempDir tmp;
  auto place = [&](const std::string& name, int age_seconds) {
    std::string path = tmp.WriteFile(name, "token", 0600);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - age_seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  place(".creds.json.tmp-Ab12Cd", 120);
  place(".creds.json.tmp-Xy34Zw", 5);
  place(".other.json.tmp-Ab12Cd", 120);
  place(".creds.json.tmp-Ab12Cd.keep", 120);
  place("creds.json.tmp-Ab12Cd", 120);
  ASSERT_TRUE(SaveFile(tmp.Join("creds.json"), "new", 0600));
  EXPECT_FALSE(tmp.Exists(".creds.json.tmp-Ab12Cd"));
  EXPECT_TRUE(tmp.Exists(".creds.json.tmp-Xy34Zw"));
  EXPECT_TRUE(tmp.Exists(".other.json.tmp-Ab12Cd"));
  EXPECT_TRUE(tmp.Exists(".creds.json.tmp-Ab12Cd.keep"));
  EXPECT_TRUE(tmp.Exists("creds.json.tmp-Ab12Cd"));
  EXPECT_EQ(testing::ReadWholeFile(tmp.Join("creds.json")), "new");
}

// A prepared save holds its room on disk in the temporary file and leaves the
// target alone until it is committed; one that is dropped leaves nothing.
TEST(FsTest, APreparedSaveReservesFirstAndTouchesTheTargetOnlyAtCommit) {
  TempDir tmp;
  std::string file = tmp.WriteFile("creds.json", "old", 0600);
  auto temporaries = [&] {
    std::vector<std::uintmax_t> sizes;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (e.path().filename().string().starts_with(".creds.json.tmp-")) {
        sizes.push_back(e.file_size());
      }
    }
    return sizes;
  };
  {
    auto dropped = PendingSave::Prepare(file, 100000, 0600);
    ASSERT_TRUE(dropped) << dropped.error().message();
    EXPECT_EQ(temporaries(), std::vector<std::uintmax_t>{100000});
    EXPECT_EQ(testing::ReadWholeFile(file), "old");
  }
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(testing::ReadWholeFile(file), "old");

  auto kept = PendingSave::Prepare(file, 100000, 0600);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_TRUE(kept->Commit("new"));
  EXPECT_EQ(testing::ReadWholeFile(file), "new");
  EXPECT_EQ(ModeOf(file), 0600);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_FALSE(kept->Commit("again"));

  // No room: the preparation fails and says so, naming the file.
  std::string fresh = tmp.Join("fresh.json");
  auto huge = PendingSave::Prepare(fresh, std::size_t{1} << 62, 0600);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().message().starts_with("reserve " + fresh + ": "))
      << huge.error().message();
  EXPECT_FALSE(tmp.Exists("fresh.json"));
  EXPECT_EQ(EntriesIn(tmp.path()), 1);
}

// Removing takes the name away: a link goes, its target stays.
TEST(FsTest, RemoveFileTakesTheNameNotWhatALinkLeadsTo) {
  TempDir tmp;
  std::string target = tmp.WriteFile("target.json", "keep", 0600);
  std::string link = tmp.Join("link.json");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(RemoveFile(link));
  EXPECT_FALSE(tmp.Exists("link.json"));
  EXPECT_EQ(testing::ReadWholeFile(target), "keep");
  ASSERT_TRUE(RemoveFile(target));
  auto gone = RemoveFile(target);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotExist());
  tmp.WriteFile("dir/inside", "");
  auto dir = RemoveFile(tmp.Join("dir"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "remove " + tmp.Join("dir") + ": Is a directory");
}

}  // namespace
}  // namespace tarnwick::platform
