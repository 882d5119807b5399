/*
 * Starts a lab service, sends it requests that wait for their answers, and turns each answer into
 * a Reply whose readers return plain text for assertions. The service takes its time from the
 * clock the harness holds, so advancing it ages codes and tokens at once. The clock and the log
 * are shared between the test and the service, and each has its own lock. A failed request or
 * unreadable JSON is recorded as a test failure and gives an empty value, so the test itself runs
 * on.
 */
#pragma once

// An in-process lab service on 127.0.0.1 with a clock the test moves, and a
// plain HTTP client to talk to it.

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/time.h"
#include "gtest/gtest.h"
#include "service/lab_file.h"
#include "service/server.h"

namespace tarnwick::service::testing {

// A wall clock that only moves when told to.
class FakeClock {
 public:
  Time Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(std::int64_t seconds) {
    std::lock_guard lock(mu_);
    now_ = now_.AddSeconds(seconds);
  }

 private:
  std::mutex mu_;
  Time now_ = Time::FromUnix(1767225600);  // 2026-01-01T00:00:00Z
};

// Two labs: "first-lab" with tasks A, B, C for linux and windows, and
// "linux-only" with one task for linux.
inline std::vector<LabDefinition> TestLabs() {
  auto first = ParseLabDefinition(R"({"id":"lab-1","slug":"first-lab","title":"First lab","tasks":[
      {"code":"A","timeout_seconds":5,"scripts":{"linux":"echo a","windows":"Write-Output a"}},
      {"code":"B","timeout_seconds":6,"scripts":{"linux":"echo b","windows":"Write-Output b"}},
      {"code":"C","timeout_seconds":7,"scripts":{"linux":"echo c","windows":"Write-Output c"}}]})",
                                  "first.json");
  auto second = ParseLabDefinition(R"({"id":"lab-2","slug":"linux-only","title":"Linux only",
      "tasks":[{"code":"X","timeout_seconds":5,"scripts":{"linux":"true"}}]})",
                                   "second.json");
  EXPECT_TRUE(first && second);
  return {*first, *second};
}

// What a request came back with.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;

  // A body that is not JSON fails the test here and is read as a default value, so this is for
  // answers expected to hold JSON.
  json::Value JSON() const {
    auto v = json::Parse(body);
    EXPECT_TRUE(v) << body;
    return v ? *v : json::Value();
  }
  // A member of the top-level object, as text ("" when absent).
  std::string Text(std::string_view key) const {
    std::string out;
    (void)json::ReadObject(JSON(), {{key, [&](const json::Value& v) {
                                       // Numbers come back as text, so an expires_in of 300
                                       // compares equal to "300".
                                       if (v.kind() == json::Value::Kind::kNumber) {
                                         out = v.text();
                                         return ErrorOr<void>();
                                       }
                                       return json::ReadString(v, key, out);
                                     }}});
    return out;
  }
  // The error envelope's code.
  std::string Code() const {
    // Stays empty when there is no error member, as in a successful answer.
    std::string code;
    (void)json::ReadObject(JSON(), {{"error", [&](const json::Value& e) {
                                       return json::ReadObject(
                                           e, {{"code", [&](const json::Value& c) {
                                                  return json::ReadString(c, "code", code);
                                                }}});
                                     }}});
    return code;
  }
  // Names match in any letter case, as httplib's header map compares them. An absent header and an
  // empty one both give "".
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class Harness {
 public:
  explicit Harness(ServiceSettings settings = {}, std::vector<LabDefinition> labs = TestLabs())
      : clock_(std::make_shared<FakeClock>()) {
    // The service's time function keeps its own share of the clock instead of pointing back into
    // the harness.
    auto clock = clock_;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
    // client below asks for the number.
    auto svc = LabService::Bind(std::move(settings), std::move(labs), 0, log_,
                                [clock] { return clock->Now(); });
    if (!svc) {
      ADD_FAILURE() << svc.error().message();
      // A constructor cannot return an error, so the test is marked failed and svc_ stays null,
      // which the destructor checks for.
      return;
    }
    svc_ = std::move(*svc);
    svc_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", svc_->port());
  }
  ~Harness() {
    if (svc_) {
      svc_->Stop();
    }
  }

  FakeClock& clock() { return *clock_; }
  LabService& service() { return *svc_; }
  std::string url() const { return svc_->url(); }
  // Everything logged so far; call after the requests have been answered.
  std::string log() const { return log_.str(); }

  // An empty `bearer` sends no Authorization header at all, not an empty one.
  Reply Post(const std::string& path, const std::string& body, const std::string& bearer = "",
             const std::string& content_type = "application/json") {
    return Done(client_->Post(path.c_str(), Headers(bearer), body, content_type.c_str()));
  }
  Reply Get(const std::string& path, const std::string& bearer = "") {
    return Done(client_->Get(path.c_str(), Headers(bearer)));
  }
  Reply GetWithHeaders(const std::string& path, const httplib::Headers& headers) {
    return Done(client_->Get(path.c_str(), headers));
  }

  // Signs in through the device flow, approving on the verification page;
  // returns the token answer.
  Reply SignIn() {
    Reply start = Post("/auth/device/start", R"({"client_id":"tarnwick"})");
    EXPECT_EQ(start.status, 200) << start.body;
    Approve(start.Text("user_code"), "approve");
    // This is the first poll for the device code, so the clock need not move to satisfy the poll
    // interval.
    Reply tokens =
        Post("/auth/device/token", R"({"device_code":")" + start.Text("device_code") + R"("})");
    EXPECT_EQ(tokens.status, 200) << tokens.body;
    return tokens;
  }

  // Opens the verification page and sends its form with `user_code` and
  // `action`, as a browser would.
  Reply Approve(const std::string& user_code, const std::string& action) {
    // The page is fetched anew each time because a form token works once. The reply returned is
    // the form's, not the page's.
    Reply page = Get("/device");
    std::string token = FormToken(page.body);
    return Post("/device", "form_token=" + token + "&user_code=" + user_code + "&action=" + action,
                "", "application/x-www-form-urlencoded");
  }

  // Cuts out the text between the marker and the next double quote: name="form_token" value="abc"
  // gives abc. The marker is matched literally, so the page must keep this attribute order,
  // spacing and quoting.
  static std::string FormToken(const std::string& html) {
    const std::string marker = "name=\"form_token\" value=\"";
    auto at = html.find(marker);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no form token in page";
      return "";
    }
    at += marker.size();
    return html.substr(at, html.find('"', at) - at);
  }

 private:
  // Collects what the service logs. str() returns a copy made under the lock, so the text in hand
  // does not change while later writes go on.
  class LockedLog final : public Writer {
   public:
    void Write(std::string_view bytes) override {
      std::lock_guard lock(mu_);
      text_.append(bytes);
    }
    std::string str() const {
      std::lock_guard lock(mu_);
      return text_;
    }

   private:
    // Mutable so that the const str() can lock it.
    mutable std::mutex mu_;
    std::string text_;
  };

  static httplib::Headers Headers(const std::string& bearer) {
    httplib::Headers h;
    if (!bearer.empty()) {
      h.emplace("Authorization", "Bearer " + bearer);
    }
    return h;
  }
  // A result is false when no answer arrived, for instance when the connection failed. Statuses
  // such as 404 are answers and pass through for the test to judge; a missing answer shows as
  // status 0.
  static Reply Done(const httplib::Result& r) {
    if (!r) {
      ADD_FAILURE() << "request failed: " << httplib::to_string(r.error());
      return {};
    }
    return Reply{r->status, r->body, r->headers};
  }

  std::shared_ptr<FakeClock> clock_;
  // Declared before svc_ and so destroyed after it, because the service writes here while it
  // lives.
  LockedLog log_;
  std::unique_ptr<LabService> svc_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace tarnwick::service::testing
