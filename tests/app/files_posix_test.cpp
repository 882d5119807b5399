// The files the program reads, when they are not what they should be: a
// FIFO, a device, a huge file, a path through a regular file. Each command
// runs as a child with a time limit, so a read that blocks fails the test
// instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using testing::ProgramResult;
using testing::TempDir;

// What stands at one of the program's paths.
enum class Kind { kFIFO, kDevZero, kHuge };

class FilesTest : public ::testing::Test {
 protected:
  std::string CredPath() const { return tmp_.Join("appdata/tarnwick/credentials.json"); }
  std::string TokenPath() const { return tmp_.Join("home/.tarnwick/lab/session.token"); }
  std::string MetaPath() const { return tmp_.Join("home/.tarnwick/lab/meta.json"); }

  // Puts `kind` at `path`, whose directory must exist.
  void Place(const std::string& path, Kind kind) {
    switch (kind) {
      case Kind::kFIFO:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        break;
      case Kind::kDevZero:
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
        break;
      case Kind::kHuge: {
        // Sparse: a gigabyte on paper, nothing on disk.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
        break;
      }
    }
  }

  ProgramResult Run(std::vector<std::string> args, std::optional<std::string> lab_token = {}) {
    testing::RunOptions o;
    o.env = {{"APPDATA", tmp_.Join("appdata")},
             {"HOME", tmp_.Join("home")},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", lab_token}};
    o.timeout = 20s;
    args.insert(args.begin(), {"--api-url", "http://127.0.0.1:9"});
    auto start = std::chrono::steady_clock::now();
    auto r = testing::RunTarnwick(args, o);
    EXPECT_NE(r.exit_code, -1) << "killed after blocking: " << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    return r;
  }

  TempDir tmp_;
};

std::string ReadError(const std::string& path, Kind kind) {
  return kind == Kind::kHuge ? "read " + path + ": file is larger than 1 MiB"
                             : "open " + path + ": not a regular file";
}

TEST_F(FilesTest, CredentialsThatAreNoSmallRegularFile) {
  for (Kind kind : {Kind::kFIFO, Kind::kDevZero, Kind::kHuge}) {
    SCOPED_TRACE(static_cast<int>(kind));
    tmp_.WriteFile("appdata/tarnwick/placeholder", "");
    ::unlink(CredPath().c_str());
    Place(CredPath(), kind);

    auto who = Run({"whoami"});
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_EQ(who.err, "load credentials: " + ReadError(CredPath(), kind) + "\n");

    auto status = Run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out.rfind("source: none\n", 0), 0u) << status.out;
  }
}

TEST_F(FilesTest, LabFilesThatAreNoSmallRegularFile) {
  tmp_.WriteFile("result.json", R"({"checks":{"A":true}})");
  const std::string from = tmp_.Join("result.json");
  for (Kind kind : {Kind::kFIFO, Kind::kDevZero, Kind::kHuge}) {
    SCOPED_TRACE(static_cast<int>(kind));
    tmp_.WriteFile("home/.tarnwick/lab/placeholder", "");
    ::unlink(TokenPath().c_str());
    ::unlink(MetaPath().c_str());

    // The token file is unreadable: no lab token.
    Place(TokenPath(), kind);
    tmp_.WriteFile("home/.tarnwick/lab/meta.json", R"({"lab_session_id":"s-1"})");
    auto submit = Run({"submit", "--from", from});
    EXPECT_EQ(submit.exit_code, 2);
    EXPECT_EQ(submit.err, "auth required: LAB_SESSION_TOKEN not found\n");
    auto status = Run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out.rfind("source: none\n", 0), 0u) << status.out;

    // The meta file is unreadable: its read error.
    ::unlink(MetaPath().c_str());
    Place(MetaPath(), kind);
    auto meta = Run({"submit", "--from", from}, "lab-tok");
    EXPECT_EQ(meta.exit_code, 1);
    EXPECT_EQ(meta.err, ReadError(MetaPath(), kind) + "\n");
  }
}

TEST_F(FilesTest, SubmitFromWhatIsNoRegularFile) {
  std::string fifo = tmp_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& from : {fifo, std::string("/dev/zero")}) {
    auto r = Run({"submit", "--lab-session-id", "s-1", "--from", from}, "lab-tok");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "open " + from + ": not a regular file\n");
  }
  // A saved result may be far larger than the small files, up to 64 MiB.
  std::string big = tmp_.WriteFile("big.json", "");
  ASSERT_EQ(::truncate(big.c_str(), (off_t{64} << 20) + 1), 0);
  auto r = Run({"submit", "--lab-session-id", "s-1", "--from", big}, "lab-tok");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "read " + big + ": file is larger than 64 MiB\n");
}

// A regular file where a directory belongs is a broken path, not a missing
// sign-in: the read error with exit code 1, not "run tarnwick login".
TEST_F(FilesTest, APPDATAThatIsAFile) {
  std::string appdata = tmp_.WriteFile("appdata", "not a directory");
  auto r = Run({"whoami"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "load credentials: open " + appdata + "/tarnwick/credentials.json: Not a directory\n");
}

}  // namespace
}  // namespace tarnwick::app
