// Commands that refresh, sign in and sign out at the same time, as a learner
// with several terminals (or scripts) open makes them: every change of the
// stored sign-in takes one lock, so the service never sees a refresh token
// twice (it takes each once: a second use fails with invalid_grant and costs
// the sign-in).

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::app {
namespace {

using testing::RunTarnwick;
using testing::TempDir;
using testing::TestServer;

// The value of "refresh_token" in the client's request body, which it
// writes as {"refresh_token":"..."} (plain string code: std::regex trips g++
// 12's maybe-uninitialized warning in the sanitizer build).
std::string RefreshTokenOf(const std::string& body) {
  const std::string key = R"("refresh_token":")";
  std::size_t at = body.find(key);
  if (at == std::string::npos) {
    return "";
  }
  at += key.size();
  return body.substr(at, body.find('"', at) - at);
}

// A service that rotates refresh tokens as the real one does and counts
// every refresh token it is shown. Its access tokens expire within the
// refresh leeway, so every command that needs the sign-in refreshes it.
class RotatingService {
 public:
  RotatingService() {
    server.server().Post(
        "/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard<std::mutex> hold(mu_);
          std::string presented = RefreshTokenOf(req.body);
          ++shown_[presented];
          if (live_.erase(presented) == 0) {
            res.status = 401;
            res.set_content(R"({"error":"invalid_grant","message":"refresh token already used"})",
                            "application/json");
            return;
          }
          res.set_content(IssueLocked(), "application/json");
        });
    server.server().Post("/auth/device/start", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"device_code":"dc","user_code":"ABCD-EFGH",)"
                      R"("verification_uri":"http://127.0.0.1:1/device","expires_in":60,)"
                      R"("interval":1})",
                      "application/json");
    });
    server.server().Post("/auth/device/token",
                         [this](const httplib::Request&, httplib::Response& res) {
                           std::lock_guard<std::mutex> hold(mu_);
                           res.set_content(IssueLocked(), "application/json");
                         });
    server.Reply("GET", "/me", 200, R"({"user_id":"u-1","email":"learner@example.test"})");
    server.Start();
  }

  // A refresh token the service takes, as a sign-in made earlier left it.
  std::string Issue() {
    std::lock_guard<std::mutex> hold(mu_);
    std::string r = "ref-" + std::to_string(++issued_);
    live_.insert(r);
    return r;
  }

  // The refresh tokens shown more than once.
  std::vector<std::string> Reused() {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<std::string> out;
    for (const auto& [token, times] : shown_) {
      if (times > 1) {
        out.push_back(token + " x" + std::to_string(times));
      }
    }
    return out;
  }

  int Refreshes() {
    std::lock_guard<std::mutex> hold(mu_);
    int n = 0;
    for (const auto& [token, times] : shown_) {
      n += times;
    }
    return n;
  }

  TestServer server;

 private:
  std::string IssueLocked() {
    std::string r = "ref-" + std::to_string(++issued_);
    live_.insert(r);
    return R"({"access_token":"acc-)" + std::to_string(issued_) + R"(","refresh_token":")" + r +
           R"(","token_type":"Bearer","expires_in":5})";
  }

  std::mutex mu_;
  int issued_ = 0;
  std::set<std::string> live_;
  std::map<std::string, int> shown_;
};

TEST(SignInRaceTest, NoRefreshTokenIsSpentTwice) {
  TempDir tmp;
  RotatingService service;
  testing::RunOptions o;
  o.env = {{"APPDATA", tmp.Join("appdata")},    {"HOME", tmp.Join("home")},
           {"USERPROFILE", tmp.Join("home")},   {"XDG_CONFIG_HOME", std::nullopt},
           {"LAB_SESSION_TOKEN", std::nullopt}, {"LAB_API_URL", service.server.url()}};
  tmp.WriteFile("appdata/tarnwick/credentials.json",
                R"({"access_token":"acc-0","refresh_token":")" + service.Issue() +
                    R"(","expires_at":"2000-01-01T00:00:00Z"})",
                0600);
  tmp.WriteFile("appdata/tarnwick/credentials.issuer", service.server.url() + "\n", 0600);

  std::mutex mu;
  std::vector<std::string> odd;  // outcomes no command may have
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> commands;
    auto run = [&](std::vector<std::string> args) {
      commands.emplace_back([&, args] {
        auto r = RunTarnwick(args, o);
        std::lock_guard<std::mutex> hold(mu);
        // A refresh token refused by the service means one was spent twice.
        if (r.err.find("invalid_grant") != std::string::npos || r.signal != 0) {
          odd.push_back(args[0] + ": " + r.err);
        }
      });
    };
    for (int i = 0; i < 3; ++i) {
      run({"whoami"});
    }
    run({"logout"});
    run({"login"});
    for (int i = 0; i < 3; ++i) {
      run({"whoami"});
    }
    for (auto& t : commands) {
      t.join();
    }
  }
  EXPECT_EQ(service.Reused(), std::vector<std::string>{});
  EXPECT_EQ(odd, std::vector<std::string>{});
  EXPECT_GT(service.Refreshes(), 0);
}

}  // namespace
}  // namespace tarnwick::app
