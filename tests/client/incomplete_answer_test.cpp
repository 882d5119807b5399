// A cut-off answer to a command's request fails the command and leaves the
// stored sign-in exactly as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/raw_http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

const std::string kCutOff = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{";

RawReply Whole(const std::string& body) {
  return {
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body};
}

struct Sandbox {
  RunOptions Options() const {
    RunOptions o;
    o.env = {{"APPDATA", tmp.Join("appdata")},    {"HOME", tmp.Join("home")},
             {"USERPROFILE", tmp.Join("home")},   {"XDG_CONFIG_HOME", std::nullopt},
             {"LAB_SESSION_TOKEN", std::nullopt}, {"LAB_API_URL", std::nullopt}};
    o.timeout = std::chrono::seconds(60);
    return o;
  }
  std::string WriteCreds(const std::string& text) const {
    return tmp.WriteFile("appdata/tarnwick/credentials.json", text, 0600);
  }
  std::string Creds() const { return ReadWholeFile(tmp.Join("appdata/tarnwick/credentials.json")); }
  TempDir tmp;
};

TEST(IncompleteAnswerTest, CutOffRefreshLeavesTheSignInAlone) {
  // Odd spacing on purpose: a rewrite of the file would not keep it.
  const std::string creds =
      "{\"access_token\": \"old-acc\", \"refresh_token\": \"old-ref\",\n"
      " \"expires_at\": \"2001-01-01T00:00:00Z\", \"token_type\": \"Bearer\"}\n";
  RawHttpServer server([](const RawRequest& req) {
    if (req.target == "/auth/refresh") {
      return RawReply{kCutOff};
    }
    return Whole(R"({"id":"u-1","username":"ada","email":"a@example.test"})");
  });
  ASSERT_TRUE(server.ok());
  Sandbox box;
  box.WriteCreds(creds);
  auto r = RunTarnwick({"--api-url", server.url(), "whoami"}, box.Options());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Post \"" + server.url() + "/auth/refresh\": unexpected EOF"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(box.Creds(), creds);
  ASSERT_EQ(server.requests().size(), 1u) << "no request with what the cut-off answer held";
}

TEST(IncompleteAnswerTest, CutOffTokenPollLeavesTheEarlierSignInAlone) {
  const std::string creds =
      "{\"access_token\": \"earlier-acc\", \"refresh_token\": \"earlier-ref\",\n"
      " \"expires_at\": \"2099-01-01T00:00:00Z\", \"token_type\": \"Bearer\"}\n";
  RawHttpServer server([](const RawRequest& req) {
    if (req.target == "/auth/device/start") {
      return Whole(
          R"({"device_code":"dev","user_code":"WXYZ-1234","verification_uri":"https://example.test/device",)"
          R"("expires_in":600,"interval":1})");
    }
    return RawReply{kCutOff};
  });
  ASSERT_TRUE(server.ok());
  Sandbox box;
  box.WriteCreds(creds);
  auto r = RunTarnwick({"--api-url", server.url(), "login"}, box.Options());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out.find("Login successful"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Post \"" + server.url() + "/auth/device/token\": unexpected EOF"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(box.Creds(), creds);
}

}  // namespace
}  // namespace tarnwick::testing
