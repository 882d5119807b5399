// `tarnwick logout` (and `tarnwick auth logout`) removes the stored sign-in
// and nothing else.

#include <gtest/gtest.h>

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
    EXPECT_FALSE(m.tmp.Exists("appdata/tarnwick/credentials.json.lock"));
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

}  // namespace
}  // namespace tarnwick::app
