#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::TempDir;
using testing::TestServer;

TEST(AuthStatusTest, LinesForEachSource) {
  struct Case {
    std::string name;
    std::optional<std::string> labEnv;
    std::string tokenFile;
    std::optional<std::string> creds;
    std::string source;
    std::string out;  // after the api_url line
  };
  const Case cases[] = {
      {"lab token wins over stored credentials", "lab-tok", "",
       R"({"access_token":"a","refresh_token":"r","expires_at":"2030-01-01T00:00:00Z"})",
       "injected", "has_refresh: false\ninjected_used: true\n"},
      {"lab token file", std::nullopt, "lab-tok\n", std::nullopt, "injected",
       "has_refresh: false\ninjected_used: true\n"},
      {"nothing", std::nullopt, "", std::nullopt, "none",
       "has_refresh: false\ninjected_used: false\n"},
      {"damaged file", std::nullopt, "", "not json", "none",
       "has_refresh: false\ninjected_used: false\n"},
      {"stored, offset kept, fraction cut", std::nullopt, "",
       R"({"access_token":"a","refresh_token":"r","expires_at":"2030-01-01T07:00:00.9+07:00"})",
       "stored_credentials",
       "expires_at: 2030-01-01T07:00:00+07:00\nhas_refresh: true\ninjected_used: false\n"},
      {"stored, expired, blank refresh", std::nullopt, "",
       R"({"access_token":"a","refresh_token":"  ","expires_at":"2001-01-01T00:00:00Z"})",
       "stored_credentials",
       "expires_at: 2001-01-01T00:00:00Z\nhas_refresh: false\ninjected_used: false\n"},
      {"stored without expiry", std::nullopt, "", R"({"refresh_token":"r"})", "stored_credentials",
       "has_refresh: true\ninjected_used: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    if (!c.tokenFile.empty()) {
      tmp.WriteFile("home/.tarnwick/lab/session.token", c.tokenFile);
    }
    if (c.creds) {
      tmp.WriteFile("appdata/tarnwick/credentials.json", *c.creds, 0600);
    }
    testing::RunOptions o;
    o.env = {{"APPDATA", tmp.Join("appdata")},  {"HOME", tmp.Join("home")},
             {"USERPROFILE", tmp.Join("home")}, {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", c.labEnv},   {"LAB_API_URL", "  not a url  "}};
    auto r = testing::RunTarnwick({"auth", "status"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "source: " + c.source + "\napi_url:   not a url  \n" + c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(AuthStatusTest, PasswordInTheAddressIsNotShown) {
  TempDir tmp;
  testing::RunOptions o;
  o.env = {{"APPDATA", tmp.Join("appdata")},
           {"HOME", tmp.Join("home")},
           {"USERPROFILE", tmp.Join("home")},
           {"LAB_SESSION_TOKEN", std::nullopt}};
  auto r = testing::RunTarnwick(
      {"--api-url", "  http://learner:s3cret@127.0.0.1:1/api ", "auth", "status"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "source: none\napi_url:   http://learner:***@127.0.0.1:1/api \n"
            "has_refresh: false\ninjected_used: false\n");
}

TEST(AuthStatusTest, LooksWithoutTouchingAnything) {
  TempDir tmp;
  const std::string expired =
      R"({"access_token":"a","refresh_token":"r","expires_at":"2001-01-01T00:00:00Z"})";
  std::string path = tmp.WriteFile("appdata/tarnwick/credentials.json", expired, 0600);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  TestServer srv;
  srv.Reply("POST", "/auth/refresh", 200, R"({"access_token":"new","expires_in":60})");
  srv.Start();
  testing::RunOptions o;
  o.env = {{"APPDATA", tmp.Join("appdata")},
           {"HOME", tmp.Join("home")},
           {"USERPROFILE", tmp.Join("home")},
           {"LAB_SESSION_TOKEN", std::nullopt}};
  auto r = testing::RunTarnwick({"--insecure", "--api-url", srv.url(), "auth", "status"}, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "source: stored_credentials\napi_url: " + srv.url() +
                "\nexpires_at: 2001-01-01T00:00:00Z\nhas_refresh: true\ninjected_used: false\n");
  EXPECT_TRUE(srv.requests().empty());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(tmp.ReadFile("appdata/tarnwick/credentials.json"), expired);
  EXPECT_FALSE(tmp.Exists("home/.tarnwick"));

  // A sign-in of another service changes nothing on a pipe either.
  tmp.WriteFile("appdata/tarnwick/credentials.issuer", "http://127.0.0.1:1\n", 0600);
  auto other = testing::RunTarnwick({"--api-url", srv.url(), "auth", "status"}, o);
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.out, r.out);
  EXPECT_EQ(other.err, "");
  EXPECT_TRUE(srv.requests().empty());
}

}  // namespace
}  // namespace tarnwick
