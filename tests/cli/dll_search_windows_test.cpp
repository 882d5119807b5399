// tarnwick.exe loads no DLL from its own folder or the working directory:
// a DLL named like a system one and planted in either place (a Downloads
// folder holds whatever a browser saved there) never runs, even where the
// system would take a DLL beside the program first.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The DLLs the program used to import, and those that WinHTTP and bcrypt
// import in turn. Under Wine, ctest has WINEDLLOVERRIDES make Wine take a DLL
// of these names found beside the program or in the working directory before
// its own (tests/windows/windows_tests.cmake), as Windows does for any DLL
// that is not one of its known DLLs. Wine reads the variable when a process
// starts, from the environment it was started with, so the test cannot set
// it for its children itself.
const char* const kPlanted[] = {"winhttp", "bcrypt", "shell32", "advapi32", "ws2_32"};

// A copy of tarnwick.exe in a folder of its own, started in another folder,
// with a planted DLL under each of `names` in both.
class Planted {
 public:
  explicit Planted(const std::vector<std::string>& names)
      : app_(tmp_.Join("app")), cwd_(tmp_.Join("cwd")) {
    fs::create_directories(app_);
    fs::create_directories(cwd_);
    fs::copy_file(TarnwickBinary(), app_ / "tarnwick.exe");
    for (const fs::path& dir : {app_, cwd_}) {
      for (const auto& name : names) {
        fs::copy_file(TW_PLANTED_DLL, dir / (name + ".dll"));
      }
    }
  }

  const TempDir& tmp() const { return tmp_; }

  ProgramResult Run(const std::vector<std::string>& args) const {
    RunOptions o;
    o.dir = cwd_.string();
    o.env = {{"APPDATA", tmp_.Join("appdata")},
             {"HOME", tmp_.Join("home")},
             {"LAB_API_URL", std::nullopt},
             {"LAB_SESSION_TOKEN", std::nullopt}};
    return RunProgram((app_ / "tarnwick.exe").string(), args, o);
  }

  // The planted DLLs that were loaded: each left a marker beside itself.
  std::vector<std::string> Loaded() const {
    std::vector<std::string> loaded;
    for (const fs::path& dir : {app_, cwd_}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".loaded") {
          loaded.push_back(entry.path().string());
        }
      }
    }
    return loaded;
  }

 private:
  TempDir tmp_;
  fs::path app_, cwd_;
};

TEST(DllSearch, NoDllIsLoadedFromTheProgramsFolderOrTheWorkingDirectory) {
  if (UnderWine()) {
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    ASSERT_NE(overrides, nullptr) << "run through ctest, which sets WINEDLLOVERRIDES";
    for (const char* name : kPlanted) {
      ASSERT_NE(std::string(overrides).find(name), std::string::npos)
          << name << " is not native-first in WINEDLLOVERRIDES=" << overrides;
    }
  }
  const std::vector<std::string> all(std::begin(kPlanted), std::end(kPlanted));

  // Commands that make no request load no DLL but KERNEL32 and the C runtime.
  {
    Planted p(all);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {}}) {
      ProgramResult r = p.Run(args);
      EXPECT_EQ(r.exit_code, args.empty() ? 1 : 0) << r.err;
      EXPECT_EQ(p.Loaded(), std::vector<std::string>()) << ::testing::PrintToString(args);
    }
  }

  // Requests: WinHTTP comes from the system folder, and so do the random
  // bytes (bcrypt) that name the temporary file of a save. Under Wine, bcrypt
  // is left out here: Wine's own WinHTTP delay-loads crypt32, which imports
  // bcrypt, and Wine 8 looks for a delay-loaded DLL and what it imports in the
  // program's folder first, whatever the program asked for; Windows keeps to
  // the folders that SetDefaultDllDirectories named.
  std::vector<std::string> names;
  for (const auto& name : all) {
    if (name != "bcrypt" || !UnderWine()) {
      names.push_back(name);
    }
  }
  Planted p(names);
  // An expired sign-in: whoami refreshes it, saves the new pair, then asks
  // who the learner is.
  p.tmp().WriteFile(
      "appdata/tarnwick/credentials.json",
      R"({"access_token":"old","refresh_token":"ref","expires_at":"2001-01-01T00:00:00Z"})");
  TestServer srv;
  srv.Reply("POST", "/auth/refresh", 200,
            R"({"access_token":"fresh","refresh_token":"r2","expires_in":600})");
  srv.Reply("GET", "/me", 200, R"({"id":"u-1","username":"ada","email":"ada@example.test"})");
  srv.Start();
  struct Run {
    std::vector<std::string> args;
    int code;
    std::string issuer;  // the service the stored sign-in names first, if any
  };
  const Run runs[] = {
      {{"--api-url", srv.url(), "whoami"}, 0, ""},
      // A refused connection: the request fails after WinHTTP is loaded. The
      // sign-in names that service, or its tokens would not be sent at all.
      {{"--api-url", "http://127.0.0.1:1", "whoami"}, 1, "http://127.0.0.1:1"},
  };
  for (const auto& run : runs) {
    const std::string label = ::testing::PrintToString(run.args);
    if (!run.issuer.empty()) {
      p.tmp().WriteFile("appdata/tarnwick/credentials.issuer", run.issuer + "\n", 0600);
    }
    ProgramResult r = p.Run(run.args);
    EXPECT_EQ(r.exit_code, run.code) << label << ": " << r.err;
    EXPECT_EQ(p.Loaded(), std::vector<std::string>()) << label;
  }
  EXPECT_EQ(srv.requests("/auth/refresh").size(), 1u);
  EXPECT_EQ(srv.requests("/me").size(), 1u);
  EXPECT_NE(p.tmp().ReadFile("appdata/tarnwick/credentials.json").find("fresh"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
