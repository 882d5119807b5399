#include "platform/file_lock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Each Acquire opens the lock file anew, so two in one process contend just
// as two processes do.
TEST(FileLockTest, OneHolderAtATimeAndTheWaitIsBounded) {
  TempDir tmp;
  const std::string path = tmp.Join("credentials.json.lock");
  auto ctx = Context::WithDeadlineIn(30s);
  auto first = FileLock::Acquire(ctx, path, 1s);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->held());
  EXPECT_TRUE(tmp.Exists("credentials.json.lock"));

  auto start = std::chrono::steady_clock::now();
  auto second = FileLock::Acquire(ctx, path, 200ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "lock " + path + ": timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // A holder that lets go within the wait hands the lock on.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    first->Release();
  });
  auto third = FileLock::Acquire(ctx, path, 20s);
  releaser.join();
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_FALSE(first->held());

  // Moving hands the lock over; dropping it lets the next one in.
  FileLock moved = std::move(*third);
  EXPECT_TRUE(moved.held());
  moved = FileLock();
  EXPECT_TRUE(FileLock::Acquire(ctx, path, 0ms));
}

TEST(FileLockTest, TheContextEndsTheWait) {
  TempDir tmp;
  const std::string path = tmp.Join("lock");
  auto held = FileLock::Acquire(Context::Background(), path, 0ms);
  ASSERT_TRUE(held);
  auto start = std::chrono::steady_clock::now();
  auto waited = FileLock::Acquire(Context::WithDeadlineIn(100ms), path, 60s);
  ASSERT_FALSE(waited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

#if !defined(_WIN32)
// (Windows keeps the name of a file that is open while it waits to be
// deleted, so no second file can take its place there.)
// A lock file that is removed, or replaced by a new one, while someone waits
// on it must not give two holders at once: the waiter that gets the old
// file's lock takes it again on the file the path names now, and waits for
// whoever holds that one. A timeout says who holds the lock where the system
// can tell.
TEST(FileLockTest, ALockFileReplacedMeanwhileGivesNoSecondHolder) {
  TempDir tmp;
  const std::string path = tmp.Join("credentials.json.lock");
  auto ctx = Context::WithDeadlineIn(30s);
  auto old_holder = FileLock::Acquire(ctx, path, 0ms);
  ASSERT_TRUE(old_holder) << old_holder.error().message();

  std::atomic<bool> got{false};
  std::optional<ErrorOr<FileLock>> waiter_lock;
  std::thread waiter([&] {
    waiter_lock = FileLock::Acquire(ctx, path, 20s);
    got = true;
  });
  std::this_thread::sleep_for(100ms);
  // Another program removes the file; a new locker creates and locks one.
  std::filesystem::remove(path);
  auto new_holder = FileLock::Acquire(ctx, path, 0ms);
  ASSERT_TRUE(new_holder) << new_holder.error().message();
  old_holder->Release();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(got) << "two holders of the lock at once";

  auto timed_out = FileLock::Acquire(ctx, path, 50ms);
  ASSERT_FALSE(timed_out);
  const auto* held = timed_out.error().Find<LockHeld>();
  ASSERT_NE(held, nullptr);
#if defined(__linux__)
  ASSERT_TRUE(held->holder.has_value());
  EXPECT_EQ(*held->holder, static_cast<std::int64_t>(::getpid()));
#endif

  new_holder->Release();
  waiter.join();
  ASSERT_TRUE(waiter_lock && *waiter_lock) << waiter_lock->error().message();
  // The waiter now holds the lock on the file at the path.
  EXPECT_FALSE(FileLock::Acquire(ctx, path, 0ms));
}
#endif

TEST(FileLockTest, NoLockWhereTheFileCannotBe) {
  TempDir tmp;
  auto none = FileLock::Acquire(Context::Background(), tmp.Join("missing/dir/lock"), 0ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with("lock " + tmp.Join("missing/dir/lock") + ": "))
      << none.error().message();
}

// A wait that lasts a second is told once, while it goes on.
TEST(FileLockTest, ALongWaitIsToldOnce) {
  TempDir tmp;
  const std::string path = tmp.Join("lock");
  auto held = FileLock::Acquire(Context::Background(), path, 0ms);
  ASSERT_TRUE(held);
  std::atomic<int> told{0};
  auto start = std::chrono::steady_clock::now();
  std::thread releaser([&] {
    while (told.load() == 0 && std::chrono::steady_clock::now() - start < 30s) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);
    held->Release();
  });
  auto waited = FileLock::Acquire(Context::Background(), path, 60s, [&] { ++told; });
  releaser.join();
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(told.load(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kLongLockWait);

  // No wait, nothing told.
  waited->Release();
  told = 0;
  EXPECT_TRUE(FileLock::Acquire(Context::Background(), path, 60s, [&] { ++told; }));
  EXPECT_EQ(told.load(), 0);
}

TEST(FileLockTest, OnlyARegularFileIsALockFile) {
  TempDir tmp;
  tmp.WriteFile("dir/inside", "");
  auto dir = FileLock::Acquire(Context::Background(), tmp.Join("dir"), 0ms);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "lock " + tmp.Join("dir") + ": not a regular file");
#ifndef _WIN32
  const std::string fifo = tmp.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = tmp.Join("link");
  ASSERT_EQ(::symlink(tmp.WriteFile("file", "").c_str(), link.c_str()), 0);
  for (const std::string& path : {fifo, link}) {
    auto got = FileLock::Acquire(Context::Background(), path, 0ms);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), "lock " + path + ": not a regular file");
  }
#endif
}

#ifndef _WIN32
// Made by root (sudo -E) in the user's directory, the lock file is the
// user's, so that their own commands can take it later.
TEST(FileLockTest, RootGivesANewLockFileToTheDirectoryOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  TempDir tmp;
  std::string dir = tmp.Join("user");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), 12345, 12346), 0);
  ASSERT_TRUE(FileLock::Acquire(Context::Background(), dir + "/credentials.json.lock", 0ms));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/credentials.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12346u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace tarnwick::platform
