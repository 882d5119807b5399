// `tarnwick logout` (and `tarnwick auth logout`) removes the stored sign-in
// and nothing else.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using testing::RunTarnwick;
using testing::TempDir;

const std::string kUsage =
    "usage: tarnwick [--api-url URL] [--insecure] [--version] <command>\n"
    "commands: login, start, whoami, check, submit, auth status, version\n";

struct Machine {
  testing::RunOptions Options() const {
    testing::RunOptions o;
    o.env = {{"APPDATA", tmp.Join("appdata")},    {"HOME", tmp.Join("home")},
             {"USERPROFILE", tmp.Join("home")},   {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", std::nullopt}, {"LAB_API_URL", std::nullopt}};
    return o;
  }
  std::string Creds() const { return tmp.Join("appdata/tarnwick/credentials.json"); }
  void SignIn() const {
    tmp.WriteFile("appdata/tarnwick/credentials.json",
                  R"({"access_token":"acc","refresh_token":"ref"})", 0600);
    tmp.WriteFile("appdata/tarnwick/credentials.issuer", "http://127.0.0.1:1\n", 0600);
    tmp.WriteFile("appdata/tarnwick/credentials.json.lock", "", 0600);
  }
  TempDir tmp;
};

TEST(LogoutTest, RemovesTheSignInAndKeepsTheLabContext) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"logout"}, std::vector<std::string>{"auth", "logout"}}) {
    SCOPED_TRACE(args.size());
    Machine m;
    m.SignIn();
    m.tmp.WriteFile("home/.tarnwick/lab/session.token", "lab-tok\n", 0600);
    m.tmp.WriteFile("home/.tarnwick/lab/meta.json", R"({"lab_session_id":"s-1"})", 0600);
    m.tmp.WriteFile("appdata/tarnwick/other.txt", "not ours");
    auto r = RunTarnwick(args, m.Options());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Signed out: removed the stored sign-in at " + m.Creds() +
                         ".\nThe lab context on this machine is kept.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(m.tmp.Exists("appdata/tarnwick/credentials.json"));
    EXPECT_FALSE(m.tmp.Exists("appdata/tarnwick/credentials.issuer"));
    // The lock file stays (empty): removing it while others wait on it
    // would let two of them hold "the" lock at once.
    EXPECT_EQ(m.tmp.ReadFile("appdata/tarnwick/credentials.json.lock"), "");
    EXPECT_TRUE(m.tmp.Exists("appdata/tarnwick/other.txt"));
    EXPECT_EQ(m.tmp.ReadFile("home/.tarnwick/lab/session.token"), "lab-tok\n");
    EXPECT_TRUE(m.tmp.Exists("home/.tarnwick/lab/meta.json"));

    // Afterwards there is nothing to remove, which is no failure; and the
    // sign-in is gone for the other commands too.
    auto again = RunTarnwick(args, m.Options());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.out, "Not signed in: no stored sign-in at " + m.Creds() + ".\n");
    EXPECT_EQ(again.err, "");
    auto who = RunTarnwick({"--api-url", "http://127.0.0.1:1", "whoami"}, m.Options());
    EXPECT_EQ(who.exit_code, 2);
    EXPECT_EQ(who.err, "auth required: run tarnwick login\n");
  }
}

TEST(LogoutTest, FailuresAndWhatStaysAsItWas) {
  Machine m;
  testing::RunOptions noPlace = m.Options();
  noPlace.env["APPDATA"] = "  ";
  noPlace.env["HOME"] = std::nullopt;
  auto r = RunTarnwick({"logout"}, noPlace);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "logout: APPDATA is not set\n");

  // The new word is not in the usage lines, and `auth` with anything but
  // exactly one of its words keeps its usage line.
  m.SignIn();
  auto usage = RunTarnwick({}, m.Options());
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.err, kUsage);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"auth", "logout", "now"}, std::vector<std::string>{"auth"},
        std::vector<std::string>{"auth", "Logout"}}) {
    auto bad = RunTarnwick(args, m.Options());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "usage: tarnwick auth status\n");
  }
  auto unknown = RunTarnwick({"Logout"}, m.Options());
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, kUsage);
  EXPECT_TRUE(m.tmp.Exists("appdata/tarnwick/credentials.json"));
}

#if !defined(_WIN32)
// A credentials.json that is a link (into a dotfiles folder, say): signing
// out removes the sign-in it leads to as well as the link, and says both; a
// link to a file that holds no sign-in removes only the link.
TEST(LogoutTest, ALinkedSignInGoesWithItsLink) {
  Machine m;
  const std::string token_file =
      m.tmp.WriteFile("dotfiles/tarnwick-credentials.json",
                      R"({"access_token":"acc","refresh_token":"ref"})", 0600);
  const std::string other = m.tmp.WriteFile("dotfiles/notes.txt", "my notes\n", 0644);
  m.tmp.WriteFile("appdata/tarnwick/placeholder", "");
  ASSERT_EQ(::symlink(token_file.c_str(), m.Creds().c_str()), 0);
  auto r = RunTarnwick({"logout"}, m.Options());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Signed out: removed the stored sign-in at " + token_file +
                       " and the link to it at " + m.Creds() +
                       ".\nThe lab context on this machine is kept.\n");
  EXPECT_FALSE(m.tmp.Exists("dotfiles/tarnwick-credentials.json"));
  EXPECT_FALSE(m.tmp.Exists("appdata/tarnwick/credentials.json"));

  ASSERT_EQ(::symlink(other.c_str(), m.Creds().c_str()), 0);
  auto kept = RunTarnwick({"logout"}, m.Options());
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.out, "Signed out: removed the stored sign-in at " + m.Creds() + ".\nKept " +
                          other +
                          ", which the link led to: it holds no sign-in.\nThe lab context on "
                          "this machine is kept.\n");
  EXPECT_EQ(m.tmp.ReadFile("dotfiles/notes.txt"), "my notes\n");
  EXPECT_FALSE(m.tmp.Exists("appdata/tarnwick/credentials.json"));
}

// A small file size limit (ulimit -f) makes a save fail as a full disk does,
// with the stored sign-in kept, instead of ending the process with SIGXFSZ.
TEST(LogoutTest, AFileSizeLimitFailsASaveInsteadOfKillingTheProcess) {
  Machine m;
  const std::string stored =
      R"({"access_token":"acc","refresh_token":"ref","expires_at":"2000-01-01T00:00:00Z"})";
  m.tmp.WriteFile("appdata/tarnwick/credentials.json", stored, 0600);
  testing::RunOptions o = m.Options();
  auto r =
      testing::RunProgram("/bin/sh",
                          {"-c", "ulimit -f 1 && exec \"$0\" --api-url http://127.0.0.1:1 whoami",
                           testing::TarnwickBinary()},
                          o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "sign-in not refreshed, the stored one is kept: reserve " + m.Creds() +
                       ": File too large\n");
  EXPECT_EQ(m.tmp.ReadFile("appdata/tarnwick/credentials.json"), stored);
}
#endif

}  // namespace
}  // namespace tarnwick::app
