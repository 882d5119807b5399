/*
 * Checks how a stored sign-in is encoded, located, saved, refreshed and removed, with the files in
 * a temporary APPDATA and a local server as the refresh service. Most of the tests go through
 * ResolveUserAccessToken, which loads the record, compares its issuer with the client's address,
 * and either returns the stored token or takes the lock file, refreshes and saves the answer.
 * Passing a clock pins the expiry arithmetic to fixed instants; tests without one use dates far
 * from today. The concurrency tests hold the lock themselves or stall the refresh service, and
 * then look at the request count and the stored file to see who won. Saves and sign-outs use the
 * same lock as refreshes, so the order in which a test writes the file and releases the lock
 * matters.
 */
#include "auth/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/lab_context.h"
#include "platform/file_lock.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarnwick::auth {
namespace {

using ::tarnwick::testing::ScopedEnv;

using testing::TempDir;
using testing::TestServer;

// A temporary APPDATA and home, no lab token anywhere.
class CredentialsTest : public ::testing::Test {
 protected:
  // env_ is built from paths below tmp_, which works because tmp_ is declared first and so exists
  // by then. The fixture also points HOME and USERPROFILE into the temporary folder, so a test
  // that changes APPDATA still cannot reach the real home.
  CredentialsTest()
      : env_({{"APPDATA", tmp_.Join("appdata")},
              {"HOME", tmp_.Join("home")},
              {"USERPROFILE", tmp_.Join("home")},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"LAB_SESSION_TOKEN", std::nullopt}}) {
    // The lab fallback directory is a setting outside the environment, so ScopedEnv cannot cover
    // it; the destructor sets it again so that later tests do not keep a path into a removed
    // folder.
    SetLabFallbackDirForTesting(tmp_.Join("fallback"));
  }
  ~CredentialsTest() override { SetLabFallbackDirForTesting(""); }

  std::string CredPath() const { return tmp_.Join("appdata/tarnwick/credentials.json"); }
  void WriteCreds(const std::string& text) const {
    tmp_.WriteFile("appdata/tarnwick/credentials.json", text, 0600);
  }
  std::string ReadCreds() const { return testing::ReadWholeFile(CredPath()); }
  // A save puts a new file in place by renaming, which changes the inode number. An unchanged
  // number therefore shows that no rewrite took place, even one with identical content. If stat
  // fails, the zeroed struct makes this return 0.
  ino_t Inode() const {
    struct stat st {};
    ::stat(CredPath().c_str(), &st);
    return st.st_ino;
  }

  // Members are destroyed in reverse order: the environment is restored first, then the folder
  // that it pointed to is removed.
  TempDir tmp_;
  ScopedEnv env_;
};

// Text that does not parse fails the test but still yields a zero Time, because an ASSERT cannot
// be used in a function that returns a value.
Time At(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : Time();
}

// Builds the exact layout that a save must produce: two-space indent, fixed key order, no newline
// at the end. The arguments go in without escaping, so a caller that expects escapes has to pass
// them ready made, as the row with html characters does.
std::string CredsJSON(std::string_view access, std::string_view refresh, std::string_view expires,
                      std::string_view type = "Bearer") {
  return "{\n  \"access_token\": \"" + std::string(access) + "\",\n  \"refresh_token\": \"" +
         std::string(refresh) + "\",\n  \"expires_at\": \"" + std::string(expires) +
         "\",\n  \"token_type\": \"" + std::string(type) + "\"\n}";
}

TEST(CredentialsFormatTest, EncodesFourKeysInFixedOrderInUTC) {
  struct Case {
    std::string name;
    Credentials c;
    std::string want;
  };
  // Times are normalised on writing: .500Z becomes .5Z, a zero fraction disappears, and
  // 16:15:02.123456789+07:00 becomes 09:15:02.123456789Z, seven hours earlier on the clock but the
  // same instant. The bytes e2 80 a8 in the last row are U+2028, which is escaped along with the
  // angle brackets and the ampersand.
  const Case cases[] = {
      {"fraction kept without trailing zeros",
       {"acc", "ref", At("2025-01-31T09:15:02.500Z"), "Bearer"},
       CredsJSON("acc", "ref", "2025-01-31T09:15:02.5Z")},
      {"no fraction when zero",
       {"acc", "ref", At("2025-01-31T09:15:02.000000000Z"), "Bearer"},
       CredsJSON("acc", "ref", "2025-01-31T09:15:02Z")},
      {"offset written as UTC",
       {"a", "r", At("2025-01-31T16:15:02.123456789+07:00"), "mac"},
       CredsJSON("a", "r", "2025-01-31T09:15:02.123456789Z", "mac")},
      {"empty texts and the zero time", {}, CredsJSON("", "", "0001-01-01T00:00:00Z", "")},
      {"html characters escaped",
       {"a<b>&c\xe2\x80\xa8", "q\"\\", At("2025-01-31T09:15:02Z"), "Bearer"},
       CredsJSON("a\\u003cb\\u003e\\u0026c\\u2028", "q\\\"\\\\", "2025-01-31T09:15:02Z")},
  };
  for (const auto& c : cases) {
    auto got = EncodeCredentials(c.c);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // RFC 3339 has no room for a five-digit year; such a record is refused
  // rather than written in a form that could never be read back.
  auto far = EncodeCredentials(
      {"a", "r", ExpiryAfter(At("2025-01-01T00:00:00Z"), std::int64_t{1} << 62), "Bearer"});
  // 2^62 seconds are roughly 146 billion years, so the expiry lies far beyond year 9999 whatever
  // the starting date.
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "encode credentials: expires_at year outside of range [0,9999]");
}

TEST(CredentialsFormatTest, DecodeRules) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    Credentials want;
  };
  // Leaving expires_at out, or giving null, yields the zero time, but an empty string is an error:
  // the key is then present and its text is not a time. Key names match in any case, and of
  // several spellings of one key the last in the text counts. A time without a zone is refused,
  // since it does not name one instant.
  const Case cases[] = {
      {"all four keys",
       CredsJSON("a", "r", "2025-01-31T09:15:02.5Z", "mac"),
       true,
       {"a", "r", At("2025-01-31T09:15:02.5Z"), "mac"}},
      {"offset is the same instant",
       CredsJSON("a", "r", "2025-01-31T16:15:02+07:00"),
       true,
       {"a", "r", At("2025-01-31T09:15:02Z"), "Bearer"}},
      {"missing keys stay empty", R"({"access_token":"a"})", true, {"a", "", Time(), ""}},
      {"null stays empty",
       R"({"access_token":null,"expires_at":null,"token_type":"t"})",
       true,
       {"", "", Time(), "t"}},
      {"capitalised keys",
       R"({"ACCESS_TOKEN":"a","Refresh_Token":"r","Expires_At":"2025-01-31T09:15:02Z"})",
       true,
       {"a", "r", At("2025-01-31T09:15:02Z"), ""}},
      {"last duplicate wins, any case",
       R"({"access_token":"one","Access_Token":"two"})",
       true,
       {"two", "", Time(), ""}},
      {"unknown keys ignored",
       R"({"scope":"x","access_token":"a","extra":{"n":[1,2]}})",
       true,
       {"a", "", Time(), ""}},
      {"empty expires_at is not a time", CredsJSON("a", "r", ""), false, {}},
      {"expires_at without zone", CredsJSON("a", "r", "2025-01-31T09:15:02"), false, {}},
      {"expires_at of the wrong type", R"({"expires_at":1738314902})", false, {}},
      {"token of the wrong type", R"({"access_token":42})", false, {}},
      {"not JSON", "access_token=a", false, {}},
      {"empty file", "", false, {}},
      {"not an object", R"(["a"])", false, {}},
  };
  for (const auto& c : cases) {
    auto got = DecodeCredentials(c.text);
    // ASSERT is needed here because the lines below read either the error or the value, and the
    // wrong one of the two would not exist.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(got.error().message().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(got->AccessToken, c.want.AccessToken) << c.name;
    EXPECT_EQ(got->RefreshToken, c.want.RefreshToken) << c.name;
    // The times are compared as instants, which is how 16:15:02+07:00 in the text can equal the
    // expected 09:15:02Z.
    EXPECT_EQ(got->ExpiresAt, c.want.ExpiresAt) << c.name;
    EXPECT_EQ(got->TokenType, c.want.TokenType) << c.name;
  }
}

#if !defined(_WIN32)
// Elsewhere than Windows the usual configuration directories stand in for a
// missing APPDATA.
TEST(CredentialsPathTest, LocationRules) {
  struct Case {
    std::string name;
    std::optional<std::string> appdata, xdg, home;
    std::string want;  // empty: "APPDATA is not set"
  };
  // The order is APPDATA, then XDG_CONFIG_HOME, then .config below HOME, and a value made up of
  // blanks counts as unset at each step. APPDATA loses its surrounding blanks, so " /x/appdata\t"
  // gives /x/appdata. A relative XDG_CONFIG_HOME such as "conf" is passed over, as it would make
  // the location depend on the current directory.
  const Case cases[] = {
      {"APPDATA trimmed", " /x/appdata\t", "/x/xdg", "/x/home",
       "/x/appdata/tarnwick/credentials.json"},
      {"APPDATA wins over the others", "/x/appdata", "/x/xdg", "/x/home",
       "/x/appdata/tarnwick/credentials.json"},
      {"blank APPDATA, XDG_CONFIG_HOME", "   ", "/x/xdg", "/x/home",
       "/x/xdg/tarnwick/credentials.json"},
      {"no APPDATA, HOME", std::nullopt, std::nullopt, "/x/home",
       "/x/home/.config/tarnwick/credentials.json"},
      {"blank XDG_CONFIG_HOME falls through", std::nullopt, " ", "/x/home",
       "/x/home/.config/tarnwick/credentials.json"},
      {"relative XDG_CONFIG_HOME ignored", std::nullopt, "conf", "/x/home",
       "/x/home/.config/tarnwick/credentials.json"},
      {"APPDATA of spaces and nothing else", "   ", std::nullopt, std::nullopt, ""},
      {"everything blank", " ", " ", "\t", ""},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so each row starts from the fixture's environment and not
    // from the previous row's. A nullopt unsets the variable, which is a different case from a
    // blank one.
    ScopedEnv env({{"APPDATA", c.appdata}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    auto got = CredentialsPath();
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "APPDATA is not set") << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

#endif

TEST_F(CredentialsTest, SaveCreatesPrivateFileAndKeepsExistingMode) {
  // The offset is one hour, so 09:15:02.5+01:00 is expected in the file as 08:15:02.5Z.
  Credentials c{"acc", "ref", At("2025-01-31T09:15:02.5+01:00"), "Bearer"};
  ASSERT_TRUE(SaveCredentials(Context::Background(), c));
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(tmp_.Join("appdata/tarnwick").c_str(), &st), 0);
  // Masking with 07777 drops the file type bits and leaves the permissions together with the
  // set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(CredPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  EXPECT_EQ(ReadCreds(), CredsJSON("acc", "ref", "2025-01-31T08:15:02.5Z"));

  auto loaded = LoadCredentials();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->AccessToken, "acc");
  EXPECT_EQ(loaded->ExpiresAt, c.ExpiresAt);

#if !defined(_WIN32)
  ::chmod(CredPath().c_str(), 0640);
#endif
  // The file now has mode 0640, set by hand above. The save replaces it and has to carry that mode
  // over, while a file it creates afresh gets 0600 as checked earlier.
  ASSERT_TRUE(SaveCredentials(Context::Background(), {"acc2", "", Time(), "Bearer"}));
#if !defined(_WIN32)
  ASSERT_EQ(::stat(CredPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  EXPECT_EQ(ReadCreds(), CredsJSON("acc2", "", "0001-01-01T00:00:00Z"));
  // Only the credentials file and the lock that the save took are left in
  // the directory: no temporary files.
  std::vector<std::string> entries;
  // Directory iteration has no defined order, hence the sort before the comparison.
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Join("appdata/tarnwick"))) {
    entries.push_back(e.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));
}

TEST_F(CredentialsTest, LoadFailuresKeepTheirKind) {
  auto missing = LoadCredentials();
  ASSERT_FALSE(missing);
  // This distinction is what lets a caller treat an absent file as "not signed in" and other load
  // failures as real errors.
  EXPECT_TRUE(missing.error().IsNotExist());

  // HOME has to go as well, because with a blank APPDATA the path would otherwise fall back to the
  // folder below it.
  ScopedEnv noDirs({{"APPDATA", "  "}, {"HOME", std::nullopt}});
  auto noPath = LoadCredentials();
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().message(), "APPDATA is not set");
  EXPECT_FALSE(noPath.error().IsNotExist());
  // With no path to write to, a save has to report failure too and not drop the record in silence.
  EXPECT_FALSE(SaveCredentials(Context::Background(), {"a", "r", Time(), "Bearer"}));
}

// A refresh endpoint that answers with `status` and `body` and keeps the
// request bodies. Each connection serves one request, so that stopping the
// server never waits for an idle kept-alive connection.
class RefreshServer {
 public:
  RefreshServer(int status, std::string body) {
    server.server().set_keep_alive_max_count(1);
    server.server().Post("/auth/refresh",
                         [this, status, body](const httplib::Request& req, httplib::Response& res) {
                           // The handler runs on a thread of the server while the test thread
                           // calls Bodies, so both take mu_.
                           std::lock_guard<std::mutex> lock(mu_);
                           bodies_.push_back(req.body);
                           res.status = status;
                           res.set_content(body, "application/json");
                         });
    server.Start();
  }
  // Builds a new client on each call. EXPECT is used because the function returns a value.
  client::Client Client() {
    auto c = client::Client::New(server.url(), false);
    EXPECT_TRUE(c);
    return *c;
  }
  // Returns a copy made under the lock, so the caller can compare it while the server goes on
  // running.
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  TestServer server;

 private:
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

// Each row stores a record, resolves it at a fixed now of 09:15:00Z and checks the token or error,
// the number of requests and the file afterwards. A token is used as stored if its expiry is more
// than 15 seconds ahead; at 15 seconds or fewer a refresh is due.
TEST_F(CredentialsTest, ResolveUsesOrRefreshesByTheFifteenSecondRule) {
  const Time now = At("2025-01-31T09:15:00Z");
  const std::string refreshed =
      R"({"access_token":"new-acc","refresh_token":"new-ref","token_type":"Bearer","expires_in":3600})";
  struct Case {
    std::string name;
    std::string stored;
    int status;
    std::string answer;
    // Expected outcome: the token returned, or an error text.
    std::string wantToken;
    // Compared as a prefix, since a load error ends in wording that belongs to the JSON decoder.
    std::string wantError;
    int wantRequests;
    std::string wantFile;  // empty: the file is left exactly as it was
  };
  // The answer's expires_in of 3600 is counted from the fixed now: 09:15:00 plus one hour gives
  // 10:15:00Z, and the saved expiry is in UTC whatever offset the old record had.
  const std::string afterRefresh = CredsJSON("new-acc", "new-ref", "2025-01-31T10:15:00Z");
  // The boundary is exact: 09:15:15.000000001Z keeps the token, 09:15:15Z refreshes it. With
  // offsets, 16:16:00+07:00 is 09:16:00Z and so 60 s ahead, while 16:15:10+07:00 is 10 s ahead. An
  // answer without token_type is saved as Bearer, one without expires_in as expiring now, and one
  // without refresh_token with an empty one; the old refresh token is not kept. A blank access
  // token fails before the expiry is looked at.
  const Case cases[] = {
      {"a minute ahead: stored token, untrimmed", CredsJSON(" acc ", "ref", "2025-01-31T09:16:00Z"),
       200, refreshed, " acc ", "", 0, ""},
      {"just over 15 s: stored token", CredsJSON("acc", "ref", "2025-01-31T09:15:15.000000001Z"),
       200, refreshed, "acc", "", 0, ""},
      {"exactly 15 s: refreshed", CredsJSON("acc", "ref", "2025-01-31T09:15:15Z"), 200, refreshed,
       "new-acc", "", 1, afterRefresh},
      {"already expired: refreshed", CredsJSON("acc", "ref", "2025-01-30T09:15:15Z"), 200,
       refreshed, "new-acc", "", 1, afterRefresh},
      {"offset, 60 s ahead as an instant", CredsJSON("acc", "ref", "2025-01-31T16:16:00+07:00"),
       200, refreshed, "acc", "", 0, ""},
      {"offset, 10 s ahead as an instant: refreshed in UTC",
       CredsJSON("acc", "ref", "2025-01-31T16:15:10+07:00"), 200, refreshed, "new-acc", "", 1,
       afterRefresh},
      {"no expires_at: refreshed", R"({"access_token":"acc","refresh_token":"ref"})", 200,
       refreshed, "new-acc", "", 1, afterRefresh},
      {"answer without refresh_token or token_type",
       CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"), 200,
       R"({"access_token":"new-acc","expires_in":60})", "new-acc", "", 1,
       CredsJSON("new-acc", "", "2025-01-31T09:16:00Z")},
      {"answer without expires_in: expires now", CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"),
       200, R"({"access_token":"new-acc","refresh_token":"r2","token_type":"mac"})", "new-acc", "",
       1, CredsJSON("new-acc", "r2", "2025-01-31T09:15:00Z", "mac")},
      {"answer with only a refresh token: taken as it comes",
       CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"), 200,
       R"({"refresh_token":"r2","expires_in":60})", "", "", 1,
       CredsJSON("", "r2", "2025-01-31T09:16:00Z")},
      {"answer without any token leaves the file", CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"),
       200, "{}", "", "refresh: the service's answer carried no token; the stored sign-in is kept",
       1, ""},
      {"empty answer leaves the file", CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"), 200, "", "",
       "refresh: the service's answer carried no token; the stored sign-in is kept", 1, ""},
      {"refusal with 401 leaves the file", CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"), 401,
       R"({"error":{"code":"invalid_grant","message":"refresh token revoked"}})", "",
       "api error (401): invalid_grant", 1, ""},
      {"answer that cannot be saved leaves the file",
       CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"), 200,
       R"({"access_token":"new-acc","refresh_token":"r2","expires_in":9223372036854775807})", "",
       "encode credentials: expires_at year outside of range [0,9999]", 1, ""},
      {"blank access token: no refresh tried", CredsJSON(" \\t", "ref", "2025-01-30T09:15:05Z"),
       200, refreshed, "", "access token is missing", 0, ""},
      {"blank refresh token", CredsJSON("acc", "  ", "2025-01-31T09:15:05Z"), 200, refreshed, "",
       "refresh token is missing", 0, ""},
      {"empty expires_at is a load error", CredsJSON("acc", "ref", ""), 200, refreshed, "",
       "load credentials: ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCreds(c.stored);
    // Each case has a service of its own, which the last refresh recorded.
    std::filesystem::remove(tmp_.Join("appdata/tarnwick/credentials.issuer"));
    // Taken after WriteCreds, so that a later difference can come from the resolve call alone.
    ino_t before = Inode();
    RefreshServer srv(c.status, c.answer);
    // The deadline bounds the real time of the HTTP call; whether the token is due is decided by
    // the fixed clock passed last.
    auto got = ResolveUserAccessToken(Context::WithDeadlineIn(std::chrono::seconds(10)),
                                      srv.Client(), [&] { return now; });
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->AccessToken, c.wantToken);
      // The record handed back must match the token, so a caller never sees the new token next to
      // the old record.
      EXPECT_EQ(got->Record.AccessToken, c.wantToken);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message().rfind(c.wantError, 0), 0u) << got.error().message();
    }
    auto reqs = srv.server.requests();
    ASSERT_EQ(static_cast<int>(reqs.size()), c.wantRequests);
    if (c.wantRequests > 0) {
      // The stored refresh token travels in the body, and the request carries no Authorization
      // header: the access token being replaced is not sent along.
      EXPECT_EQ(srv.Bodies(), std::vector<std::string>{R"({"refresh_token":"ref"})"});
      EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
    }
    if (c.wantFile.empty()) {
      EXPECT_EQ(ReadCreds(), c.stored);
      // Equal text alone would also fit a rewrite with the same content; the inode rules that out.
      EXPECT_EQ(Inode(), before) << "the file was rewritten";
    } else {
      EXPECT_EQ(ReadCreds(), c.wantFile);
    }
  }
}

TEST_F(CredentialsTest, ResolveErrorsKeepTheirCause) {
  RefreshServer srv(401, R"({"error":{"code":"invalid_grant","message":"no"}})");
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(10));

  // No file has been written yet. The "load credentials: " text is put in front of the error
  // without losing its kind, so IsNotExist still answers true.
  auto missing = ResolveUserAccessToken(ctx, srv.Client());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("load credentials: open ", 0), 0u)
      << missing.error().message();
  EXPECT_TRUE(missing.error().IsNotExist());

  // No clock is passed in this test, so the year 2000 makes the record expired against the real
  // time.
  WriteCreds(CredsJSON("acc", "ref", "2000-01-01T00:00:00Z"));
  auto refused = ResolveUserAccessToken(ctx, srv.Client());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(client::IsUnauthorized(refused.error()));
  // When the error body has both a code and a message, the code is the one shown; the message "no"
  // does not appear.
  EXPECT_EQ(refused.error().message(), "api error (401): invalid_grant");

  ScopedEnv noDirs({{"APPDATA", "   "}, {"HOME", std::nullopt}});
  auto noPath = ResolveUserAccessToken(ctx, srv.Client());
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().message(), "load credentials: APPDATA is not set");
  // One request in total: the missing file and the missing path both stopped before anything was
  // sent.
  EXPECT_EQ(srv.server.requests().size(), 1u);
}

TEST_F(CredentialsTest, RefreshWithoutRefreshTokenNeedsNewSignInLater) {
  Time now = At("2025-01-31T09:15:00Z");
  RefreshServer srv(200, R"({"access_token":"new-acc","expires_in":60})");
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(10));
  WriteCreds(CredsJSON("acc", "ref", "2025-01-31T09:15:00Z"));
  // Captures now by reference, so changing the variable below moves the clock that the next call
  // sees.
  auto clock = [&] { return now; };

  // The stored expiry equals now, so this call refreshes. The answer has expires_in 60 and no
  // refresh token: the file then holds new-acc until 09:16:00Z and an empty refresh token.
  ASSERT_TRUE(ResolveUserAccessToken(ctx, srv.Client(), clock));
  // At 09:15:30 there are 30 s left, more than the 15 s leeway, so the stored token is used and
  // the empty refresh token does not matter yet.
  now = now.AddSeconds(30);
  auto still = ResolveUserAccessToken(ctx, srv.Client(), clock);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->AccessToken, "new-acc");
  // At 09:15:45 exactly 15 s are left. A refresh is due, and only now does the absent refresh
  // token surface as an error.
  now = now.AddSeconds(15);
  auto later = ResolveUserAccessToken(ctx, srv.Client(), clock);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "refresh token is missing");
  EXPECT_EQ(srv.server.requests().size(), 1u);
}

TEST_F(CredentialsTest, BuildStatusForEachSource) {
  struct Case {
    std::string name;
    std::optional<std::string> labEnv;
    std::string tokenFile;             // session.token in the lab base directory
    std::optional<std::string> creds;  // credentials.json content
    std::string source;
    std::optional<std::string> expires;  // RFC 3339 of the expected ExpiresAt
    bool hasRefresh, injected;
  };
  // A lab token wins over a stored sign-in, and one made up of blanks counts as none. BuildStatus
  // has no error to return, so a file that cannot be decoded is reported as "none", the same as no
  // file. A stored record counts as a source even if its access token is empty. The zero time is
  // shown as no expiry, and a blank refresh token as none.
  const Case cases[] = {
      {"lab token from the environment beats stored credentials", "  lab-tok ", "",
       CredsJSON("a", "r", "2025-01-31T09:15:00Z"), "injected", std::nullopt, false, true},
      {"lab token from the file", std::nullopt, "lab-tok\r\n", std::nullopt, "injected",
       std::nullopt, false, true},
      {"blank lab token variable and file", "   ", " \n", std::nullopt, "none", std::nullopt, false,
       false},
      {"no credentials file", std::nullopt, "", std::nullopt, "none", std::nullopt, false, false},
      {"invalid credentials file", std::nullopt, "", "{", "none", std::nullopt, false, false},
      {"empty expires_at is unreadable", std::nullopt, "", CredsJSON("a", "r", ""), "none",
       std::nullopt, false, false},
      {"stored with offset expiry", std::nullopt, "",
       CredsJSON("", "r", "2025-01-31T16:15:00+07:00"), "stored_credentials",
       "2025-01-31T16:15:00+07:00", true, false},
      {"no expires_at and blank refresh", std::nullopt, "",
       R"({"access_token":"a","refresh_token":" "})", "stored_credentials", std::nullopt, false,
       false},
      {"explicit zero expiry is absent", std::nullopt, "",
       CredsJSON("a", "", "0001-01-01T00:00:00Z"), "stored_credentials", std::nullopt, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Overrides the fixture's variables with a new folder for each row, so a token file from one
    // row cannot turn up in the next.
    ScopedEnv env({{"LAB_SESSION_TOKEN", c.labEnv},
                   {"HOME", dir.Join("home")},
                   {"USERPROFILE", dir.Join("home")},
                   {"APPDATA", dir.Join("appdata")}});
    // An empty text means that no token file is written; the row for a blank file uses " \n"
    // instead.
    if (!c.tokenFile.empty()) {
      dir.WriteFile("home/.tarnwick/lab/session.token", c.tokenFile);
    }
    if (c.creds) {
      dir.WriteFile("appdata/tarnwick/credentials.json", *c.creds);
    }
    Status st = BuildStatus("  http://x  ");
    EXPECT_EQ(st.Source, c.source);
    // The address is passed through with its blanks; the status does not trim it.
    EXPECT_EQ(st.APIURL, "  http://x  ");
    EXPECT_EQ(st.HasRefresh, c.hasRefresh);
    EXPECT_EQ(st.InjectedUsed, c.injected);
    ASSERT_EQ(st.ExpiresAt.has_value(), c.expires.has_value());
    if (c.expires) {
      // The offset is kept for display: a record with 16:15:00+07:00 is shown that way and not as
      // 09:15:00Z. Saving, by contrast, converts to UTC.
      EXPECT_EQ(FormatRFC3339(*st.ExpiresAt), *c.expires);
    }
  }
}

TEST(SameServiceTest, ComparesAddressesNotTexts) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787", true},
      {"HTTP://LocalHost/", "http://localhost:80", true},
      {"https://labs.example.test", "https://labs.example.test:443/", true},
      {"https://labs.example.test:0443/api//", "https://labs.example.test/api", true},
      {"  http://[::1]:8080/api ", "http://[0:0::1]:8080/api/", true},
      {"http://learner:pw@h.test/x", "http://h.test/x", true},
      {"http://h.test/x?a=1#f", "http://h.test/x", true},
      {"http://h.test", "https://h.test", false},
      {"http://h.test", "http://h.test:8080", false},
      {"https://h.test", "https://h.test:80", false},
      {"http://h.test", "http://other.test", false},
      {"http://127.0.0.1:1", "http://localhost:1", false},
      {"http://h.test/api", "http://h.test/api2", false},
      {"http://h.test/api", "http://h.test/API", false},
      {"http://h.test/api", "http://h.test", false},
      {"not a url", "not a url", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameService(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // The comparison has to give the same answer with the arguments swapped, as callers may pass
    // the stored address on either side.
    EXPECT_EQ(SameService(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// The issuer is recorded beside the file, which keeps its four keys; user
// names and passwords are not recorded. A record saved without one takes
// the earlier issuer file away with it.
TEST_F(CredentialsTest, SaveRecordsTheIssuerBesideTheFile) {
  const Credentials c{"acc", "ref", At("2025-01-31T09:15:00Z"), "Bearer"};
  ASSERT_TRUE(SaveCredentials(Context::Background(), c, " http://learner:pw@127.0.0.1:8787/api "));
  EXPECT_EQ(ReadCreds(), CredsJSON("acc", "ref", "2025-01-31T09:15:00Z"));
  const std::string issuer = tmp_.Join("appdata/tarnwick/credentials.issuer");
  auto path = IssuerPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, issuer);
  // The blanks around the address and the "learner:pw@" part are gone, and the line ends in a
  // newline; the path is kept because it is part of what identifies the service.
  EXPECT_EQ(testing::ReadWholeFile(issuer), "http://127.0.0.1:8787/api\n");
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(issuer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  ASSERT_TRUE(SaveCredentials(Context::Background(), c));
  // An issuer file left from the earlier save would tie the new record to a service that may not
  // have issued it.
  EXPECT_FALSE(tmp_.Exists("appdata/tarnwick/credentials.issuer"));
  EXPECT_EQ(ReadCreds(), CredsJSON("acc", "ref", "2025-01-31T09:15:00Z"));
}

// A sign-in goes only to the service that issued it: against any other
// address nothing is sent, fresh token or not, and the error names both
// addresses (user names and passwords masked) and the way out.
TEST_F(CredentialsTest, TokensGoOnlyToTheServiceThatIssuedThem) {
  const Time now = At("2025-01-31T09:15:00Z");
  const std::string issuerFile = "appdata/tarnwick/credentials.issuer";
  struct Case {
    std::string name;
    std::string stored;
    std::optional<std::string> issuer;  // nullopt: no issuer file
    bool sameService;                   // the issuer file names the test server
    std::string wantError;              // empty: the token comes back
    int wantRequests;
    std::optional<std::string> wantIssuer;  // the issuer file afterwards
  };
  // One server serves all rows, so the loop counts requests as a difference from the number seen
  // before the call.
  RefreshServer srv(200, R"({"access_token":"new-acc","refresh_token":"new-ref","expires_in":60})");
  const std::string url = srv.server.url();
  const std::string other = "http://user:pw@127.0.0.1:1/api";
  // With now at 09:15:00, an expiry at 10:15:00 needs no refresh and one at 09:15:05 does. Using
  // both shows that the issuer check comes before the stored token is returned as well as before a
  // refresh.
  const std::string fresh = CredsJSON("acc", "ref", "2025-01-31T10:15:00Z");
  const std::string expired = CredsJSON("acc", "ref", "2025-01-31T09:15:05Z");
  const std::string mismatch =
      "the stored sign-in was issued by http://***@127.0.0.1:1/api, not "
      "by the service in force, " +
      url;
  // A refresh rewrites the issuer file with the client's address, so the upper-case spelling with
  // a slash ends as the plain url. Without an issuer file the token may be used, and a fresh one
  // leaves the file absent. An issuer file that exists but holds no address is treated as unknown
  // and refused, not as absent.
  const Case cases[] = {
      {"fresh token, other service", fresh, other + "\n", false, mismatch, 0, other + "\n"},
      {"expired token, other service", expired, other + "\n", false, mismatch, 0, other + "\n"},
      {"same service spelt otherwise", expired,
       "HTTP://127.0.0.1:" + std::to_string(srv.server.port()) + "/\n", true, "", 1, url + "\n"},
      {"no issuer file: as before, and the refresh records it", expired, std::nullopt, false, "", 1,
       url + "\n"},
      {"no issuer file, fresh token: nothing written", fresh, std::nullopt, false, "", 0,
       std::nullopt},
      {"issuer file without an address", fresh, " \n", false,
       "the service that issued the stored sign-in is unknown (" + tmp_.Join(issuerFile) +
           " holds no service address)",
       0, " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row's refresh leaves an issuer file behind; removing the whole folder keeps it
    // from deciding this row.
    std::filesystem::remove_all(tmp_.Join("appdata"));
    WriteCreds(c.stored);
    if (c.issuer) {
      tmp_.WriteFile(issuerFile, *c.issuer, 0600);
    }
    std::size_t before = srv.server.requests().size();
    auto got = ResolveUserAccessToken(Context::WithDeadlineIn(std::chrono::seconds(10)),
                                      srv.Client(), [&] { return now; });
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      // Find looks the error up by type, so callers can recognise this case without comparing the
      // message text.
      EXPECT_NE(got.error().Find<SignInOfAnotherService>(), nullptr);
      EXPECT_EQ(ReadCreds(), c.stored);
    }
    EXPECT_EQ(static_cast<int>(srv.server.requests().size() - before), c.wantRequests);
    EXPECT_EQ(tmp_.Exists(issuerFile), c.wantIssuer.has_value());
    if (c.wantIssuer) {
      EXPECT_EQ(tmp_.ReadFile(issuerFile), *c.wantIssuer);
    }
  }
  // An issuer path that cannot be read is refused the same way.
  std::filesystem::remove_all(tmp_.Join("appdata"));
  WriteCreds(fresh);
  // Writing a file below the issuer path turns that path into a directory. It exists but cannot be
  // read as a file, which must not pass for "no issuer recorded".
  tmp_.WriteFile(issuerFile + "/inside", "");
  auto dir = ResolveUserAccessToken(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(),
                                    [&] { return now; });
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().Find<SignInOfAnotherService>(), nullptr);
  EXPECT_TRUE(dir.error().message().starts_with(
      "the service that issued the stored sign-in is unknown (read " + tmp_.Join(issuerFile)))
      << dir.error().message();
}

// Commands that refresh at the same time take turns: one that waited for
// the lock finds the token its predecessor saved and sends nothing.
TEST_F(CredentialsTest, ARefreshWaitsForAnotherOneAndUsesItsToken) {
  const Time now = At("2025-01-31T09:15:00Z");
  WriteCreds(CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"));
  RefreshServer srv(200, R"({"access_token":"new-acc","refresh_token":"new-ref","expires_in":60})");
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(30));
  // Takes the same lock file that a refreshing command takes. The wait of zero is enough because
  // nobody else holds it yet.
  auto other = platform::FileLock::Acquire(ctx, CredPath() + ".lock", std::chrono::seconds(0));
  ASSERT_TRUE(other) << other.error().message();

  // The optional stays empty until the thread has stored a result, so "no result" can be told from
  // an error.
  std::optional<ErrorOr<UserToken>> got;
  std::thread waiter([&] { got = ResolveUserAccessToken(ctx, srv.Client(), [&] { return now; }); });
  // Gives the waiter time to read the old record and block on the lock. If it starts later than
  // that, it finds the new record at once and the checks below still hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The other process's refresh: a new token, then the lock let go.
  const std::string theirs = CredsJSON("their-acc", "their-ref", "2025-01-31T10:15:00Z");
  // The record has to be written before the release: the waiter reads the file again as soon as it
  // gets the lock, and with the order reversed it could still find the old one and refresh.
  WriteCreds(theirs);
  other->Release();
  waiter.join();

  ASSERT_TRUE(got && *got) << (got ? got->error().message() : "no result");
  EXPECT_EQ((*got)->AccessToken, "their-acc");
  // The refresh token comes from the file read after the wait too, not from the record loaded
  // before it.
  EXPECT_EQ((*got)->Record.RefreshToken, "their-ref");
  EXPECT_EQ(srv.server.requests().size(), 0u);
  EXPECT_EQ(ReadCreds(), theirs);

  // Still due after the wait: refreshed with the refresh token found then.
  WriteCreds(CredsJSON("acc", "ref2", "2025-01-31T09:15:05Z"));
  auto refreshed = ResolveUserAccessToken(ctx, srv.Client(), [&] { return now; });
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  EXPECT_EQ(refreshed->AccessToken, "new-acc");
  // A single body with ref2 also confirms that the first call sent nothing, since Bodies covers
  // the whole life of the server.
  EXPECT_EQ(srv.Bodies(), std::vector<std::string>{R"({"refresh_token":"ref2"})"});
}

// A lock path that is no lock file must not quietly let commands refresh at
// the same time, where one would spend the refresh token that the other has
// just spent: nothing is sent, the file stays, and the error names the lock
// file and what is wrong with it.
TEST_F(CredentialsTest, ALockPathThatIsNoLockFileStopsTheRefresh) {
  struct Case {
    std::string name;
    // Puts the obstacle at the lock path it is given. It runs after the credentials have been
    // written, so the folder that a link or FIFO needs already exists.
    std::function<void(const std::string&)> plant;
    std::string reason;  // empty: the lock works after all
  };
  std::vector<Case> cases = {
      {"a directory",
       [&](const std::string&) { tmp_.WriteFile("appdata/tarnwick/credentials.json.lock/x", ""); },
       "not a regular file"},
  };
#if !defined(_WIN32)
  // Opening a FIFO can block until another process opens its other end, so this row also shows
  // that the attempt returns with an error and does not hang.
  cases.push_back({"a FIFO",
                   [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
                   "not a regular file"});
  // The link is refused although it leads to a regular file that could be locked: the path itself
  // has to be the lock file.
  cases.push_back({"a link to a file",
                   [&](const std::string& lock) {
                     std::string target = tmp_.WriteFile("elsewhere", "", 0600);
                     ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
                   },
                   "not a regular file"});
  // Opening this path for creation would make a new file at the link's target, outside the folder;
  // the link is reported instead.
  cases.push_back({"a dangling link",
                   [&](const std::string& lock) {
                     ASSERT_EQ(::symlink(tmp_.Join("nowhere").c_str(), lock.c_str()), 0);
                   },
                   "not a regular file"});
  // Root opens a file of mode 000 all the same, so there the lock works.
  cases.push_back(
      {"mode 000",
       [&](const std::string&) { tmp_.WriteFile("appdata/tarnwick/credentials.json.lock", "", 0); },
       ::geteuid() == 0 ? "" : "Permission denied"});
#endif
  const std::string stored = CredsJSON("acc", "ref", "2000-01-01T00:00:00Z");
  const std::string lock = CredPath() + ".lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp_.Join("appdata"));
    // The expiry in 2000 makes a refresh due against the real clock, so each row does reach the
    // lock.
    WriteCreds(stored);
    c.plant(lock);
    RefreshServer srv(200,
                      R"({"access_token":"new-acc","refresh_token":"new-ref","expires_in":60})");
    auto got =
        ResolveUserAccessToken(Context::WithDeadlineIn(std::chrono::seconds(30)), srv.Client());
    // For root, mode 000 is no obstacle and the refresh has to go through with its one request.
    if (c.reason.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(srv.server.requests().size(), 1u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "sign-in not refreshed, the stored one is kept: lock " + lock + ": " + c.reason);
    EXPECT_EQ(srv.server.requests().size(), 0u);
    EXPECT_EQ(ReadCreds(), stored);
  }
}

// A wait for another command's refresh that lasts over a second says what
// it waits for, once; the token that command saved is then used.
TEST_F(CredentialsTest, ALongWaitForTheLockSaysWhatItWaitsFor) {
  const Time now = At("2025-01-31T09:15:00Z");
  WriteCreds(CredsJSON("acc", "ref", "2025-01-31T09:15:05Z"));
  RefreshServer srv(200, R"({"access_token":"new-acc","refresh_token":"new-ref","expires_in":60})");
  // Longer than the 30 s for which the test waits on the notice, so the waiter does not run into
  // its own deadline first.
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(60));
  auto other = platform::FileLock::Acquire(ctx, CredPath() + ".lock", std::chrono::seconds(0));
  ASSERT_TRUE(other) << other.error().message();

  std::mutex mu;
  std::condition_variable told;
  std::vector<std::string> notices;
  std::optional<ErrorOr<UserToken>> got;
  std::thread waiter([&] {
    // The callback runs on the waiter's thread while the test thread waits for the notice, so the
    // list is guarded by mu and told wakes the test.
    got = ResolveUserAccessToken(
        ctx, srv.Client(), [&] { return now; },
        [&](std::string_view line) {
          std::lock_guard<std::mutex> hold(mu);
          notices.emplace_back(line);
          told.notify_all();
        });
  });
  {
    std::unique_lock<std::mutex> hold(mu);
    // The predicate covers a notice that arrived before the wait began. The 30 s only limit a
    // failing run; a passing one goes on as soon as the line is there, without guessing how long
    // the notice takes.
    told.wait_for(hold, std::chrono::seconds(30), [&] { return !notices.empty(); });
  }
  WriteCreds(CredsJSON("their-acc", "their-ref", "2025-01-31T10:15:00Z"));
  // Released only after the new record is in place, because the waiter then reads the file again.
  other->Release();
  waiter.join();

  // Comparing the whole list also fails if the notice was given more than once.
  EXPECT_EQ(notices, std::vector<std::string>{
                         "waiting for another tarnwick command to finish refreshing the sign-in (" +
                         CredPath() + ".lock)"});
  ASSERT_TRUE(got && *got) << (got ? got->error().message() : "no result");
  EXPECT_EQ((*got)->AccessToken, "their-acc");
  EXPECT_EQ(srv.server.requests().size(), 0u);
}

#if !defined(_WIN32)
// Holds this process's file size limit low for one test, as a full disk or a
// quota would: a file cannot grow past `bytes`. SIGXFSZ is ignored meanwhile,
// so that the growth fails with EFBIG instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit drops, and the destructor goes the other way: it
    // raises the limit, then restores the old action. At no point is the low limit in force with
    // the signal's default action, which would end the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    struct rlimit low = saved_;
    // Lowers the soft limit alone. The hard limit stays, since a process without privileges could
    // not raise it again in the destructor.
    low.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  // A copy would restore the saved limit and signal action a second time, possibly while another
  // instance still relies on the low limit.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  struct sigaction saved_action_ {};
};

// The service takes each refresh token once, so a refresh whose answer could
// not be saved would cost the sign-in. When there is no room for the new
// record, nothing is sent: a token that has not expired yet is used as it
// is, with a note why it was not renewed; an expired one fails, naming the
// file. The stored file stays byte for byte, and no temporary file is left.
TEST_F(CredentialsTest, NoRefreshIsSentWhenItsAnswerCouldNotBeSaved) {
  const Time now = At("2025-01-31T09:15:00Z");
  struct Case {
    std::string name;
    std::string stored;
    std::string wantToken;  // empty: the call fails
    std::string wantError;
    std::string wantNotice;
  };
  // With now at 09:15:00, an expiry at 09:15:10 is inside the 15 s leeway but still ahead, so the
  // old token can serve. At 09:14:59 it is past. A record without an expiry cannot be shown to be
  // still valid, so it is handled like an expired one.
  const Case cases[] = {
      {"expires within the leeway: used as it is", CredsJSON("acc", "ref", "2025-01-31T09:15:10Z"),
       "acc", "",
       "note: the sign-in was not renewed and expires at 2025-01-31T09:15:10Z: reserve " +
           CredPath() + ": File too large"},
      {"expired: fails and names the file", CredsJSON("acc", "ref", "2025-01-31T09:14:59Z"), "",
       "sign-in not refreshed, the stored one is kept: reserve " + CredPath() + ": File too large",
       ""},
      {"no expiry: fails", R"({"access_token":"acc","refresh_token":"ref"})", "",
       "sign-in not refreshed, the stored one is kept: reserve " + CredPath() + ": File too large",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCreds(c.stored);
    RefreshServer srv(200, R"({"access_token":"new","refresh_token":"r2","expires_in":60})");
    std::vector<std::string> notices;
    // Holds a placeholder error, because the result is assigned inside the block below and read
    // after it.
    ErrorOr<UserToken> got = Fail("not run");
    {
      // The limit applies to the whole process, so it covers the resolve call alone: the record is
      // written and the server started before it, and the checks run after it is lifted. Room is
      // reserved before the request goes out, and that reservation is the step that fails.
      ScopedFileSizeLimit full(16 * 1024);
      got = ResolveUserAccessToken(
          Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client(), [&] { return now; },
          [&](std::string_view line) { notices.emplace_back(line); });
    }
    if (c.wantToken.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      // A caller that took this for a missing file would tell the user to sign in again although
      // the sign-in is still there.
      EXPECT_FALSE(got.error().IsNotExist());
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->AccessToken, c.wantToken);
      EXPECT_EQ(notices, std::vector<std::string>{c.wantNotice});
    }
    EXPECT_EQ(srv.server.requests().size(), 0u);
    EXPECT_EQ(ReadCreds(), c.stored);
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Join("appdata/tarnwick"))) {
      // The reservation fails partway, so the temporary file it used has to be cleaned up on that
      // path too.
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

// A credentials.json that links into a dotfiles folder stays a link, and a
// link planted to a file that others may read never makes the tokens
// readable to them.
TEST_F(CredentialsTest, SaveThroughALinkUpdatesItsTargetPrivately) {
  std::string target = tmp_.WriteFile("dotfiles/credentials.json", "{}", 0644);
  // Creates the folder in which the link is placed; symlink does not make missing parents.
  tmp_.WriteFile("appdata/tarnwick/placeholder", "");
  ASSERT_EQ(::symlink(target.c_str(), CredPath().c_str()), 0);
  ASSERT_TRUE(
      SaveCredentials(Context::Background(), {"acc", "ref", At("2025-01-31T09:15:00Z"), "Bearer"}));
  struct stat st {};
  // lstat looks at the link itself, stat further down at the file it leads to. A save that renamed
  // over the link would leave a regular file here and the old "{}" in the target.
  ASSERT_EQ(::lstat(CredPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target began with 0644. Its mode is not carried over, unlike that of the 0640 file in the
  // earlier test, so the tokens do not become readable to others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadWholeFile(target), CredsJSON("acc", "ref", "2025-01-31T09:15:00Z"));
}

// APPDATA naming a regular file is a broken path, not a missing sign-in.
TEST_F(CredentialsTest, APPDATAThatIsAFileIsAReadError) {
  std::string file = tmp_.WriteFile("plain", "x");
  ScopedEnv appdata("APPDATA", file);
  auto loaded = LoadCredentials();
  ASSERT_FALSE(loaded);
  // The system reports "Not a directory" here, which is a different error from "No such file";
  // mixing them up would present a broken path as being signed out.
  EXPECT_FALSE(loaded.error().IsNotExist());
  RefreshServer srv(200, "{}");
  auto got =
      ResolveUserAccessToken(Context::WithDeadlineIn(std::chrono::seconds(10)), srv.Client());
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().IsNotExist());
  EXPECT_EQ(got.error().message(),
            "load credentials: open " + file + "/tarnwick/credentials.json: Not a directory");
}

#endif

#if !defined(_WIN32)
// Another process saves over and over while we read, then is killed at a
// random moment: every read, and the read after the kill, finds a whole file.
TEST_F(CredentialsTest, ReadersAndKillsNeverSeeAPartialFile) {
  // The two records differ in letter, length and refresh token, so a cut-off file or a blend of
  // both cannot pass for either. Their size, 64 and 96 KiB of token, gives a reader a better
  // chance to meet a save that is under way.
  const Credentials a{std::string(64 * 1024, 'a'), "ref-a", At("2025-01-31T09:15:00Z"), "Bearer"};
  const Credentials b{std::string(96 * 1024, 'b'), "ref-b", At("2026-01-31T09:15:00Z"), "Bearer"};
  ASSERT_TRUE(SaveCredentials(Context::Background(), a));
  // Returns an empty string for a complete record and a reason otherwise; a load error counts as a
  // failure too, because the file must exist at each moment.
  auto whole = [&](const ErrorOr<Credentials>& got) -> std::string {
    if (!got) {
      return got.error().message();
    }
    bool isA = got->RefreshToken == "ref-a" && got->AccessToken == a.AccessToken;
    bool isB = got->RefreshToken == "ref-b" && got->AccessToken == b.AccessToken;
    return isA || isB ? "" : "a mixed record";
  };
  // The fixed seed repeats the same sequence of delays on each run, although the moment of the
  // kill still varies with scheduling.
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never leaves this loop, so it cannot return into the test framework and run the
      // remaining tests a second time.
      for (int i = 0;; ++i) {
        (void)SaveCredentials(Context::Background(), i % 2 == 0 ? b : a);
      }
    }
    std::string bad;
    int reads = 0;
    // rng() % 40 gives 0 to 39, so the parent reads for 20 to 59 ms before it kills the child.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 40);
    while (bad.empty() && std::chrono::steady_clock::now() < until) {
      bad = whole(LoadCredentials());
      ++reads;
    }
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it is gone before the last read and before the next
    // round starts another one.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked after the kill, because a failed ASSERT returns at once and would leave the child
    // saving for ever.
    ASSERT_EQ(bad, "") << "round " << round << ", read " << reads;
    ASSERT_EQ(whole(LoadCredentials()), "") << "after the kill in round " << round;
  }
}

#endif

// A refresh service that holds its answer until the test lets it go, as a
// slow service or a stalled process would: the refreshing command holds the
// lock meanwhile.
class StalledRefreshServer {
 public:
  StalledRefreshServer() {
    server.server().set_keep_alive_max_count(1);
    server.server().Post("/auth/refresh", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> hold(mu_);
      // Tells WaitUntilAsked that the request has arrived. The wait below gives mu_ up while it
      // sleeps, which lets the test thread look at the flag and later set released_.
      entered_ = true;
      cv_.notify_all();
      cv_.wait(hold, [&] { return released_; });
      res.set_content(R"({"access_token":"refreshed-acc","refresh_token":"refreshed-ref",)"
                      R"("expires_in":3600})",
                      "application/json");
    });
    server.Start();
  }
  // The destructor body runs before the server member is destroyed, so a handler that is still
  // held can finish.
  ~StalledRefreshServer() { Release(); }
  StalledRefreshServer(const StalledRefreshServer&) = delete;
  StalledRefreshServer& operator=(const StalledRefreshServer&) = delete;

  client::Client Client() {
    auto c = client::Client::New(server.url(), false);
    EXPECT_TRUE(c);
    return *c;
  }
  // Returns false if no request comes within 20 s. The flag is kept, so calling this after the
  // request has arrived returns true at once.
  bool WaitUntilAsked() {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::seconds(20), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    // Set under the lock, so the handler cannot check the flag and then miss the wake-up that
    // follows. The flag stays set, and later requests are answered without a wait.
    released_ = true;
    cv_.notify_all();
  }
  TestServer server;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// While a refresh holds the lock, a sign-out that cannot get it removes
// nothing and says so, naming the holder where the system can tell: were
// the files removed, the refresh would save its new pair afterwards and the
// sign-in would be back. Once the refresh is done, the sign-out goes through
// and nothing brings it back.
TEST_F(CredentialsTest, SignOutNeverRacesARefreshThatHoldsTheLock) {
  WriteCreds(CredsJSON("acc", "ref", "2000-01-01T00:00:00Z"));
  StalledRefreshServer srv;
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(60));
  std::optional<ErrorOr<UserToken>> refreshed;
  std::thread refresher(
      [&] { refreshed = ResolveUserAccessToken(ctx, srv.Client(), &Time::Now, Notice()); });
  // The request is sent with the lock held, so its arrival proves that the refresher has the lock;
  // a fixed pause would leave that to chance.
  ASSERT_TRUE(srv.WaitUntilAsked());

  // The short deadline makes the sign-out give up while the refresh is still stalled.
  auto busy = RemoveSignIn(Context::WithDeadlineIn(std::chrono::milliseconds(300)), Notice());
  ASSERT_FALSE(busy);
  const std::string lock = CredPath() + ".lock";
  std::string who = "another tarnwick command";
#if defined(__linux__)
  // The refresher is a thread of this test, so the process named as holder is the test's own.
  who += " (process " + std::to_string(::getpid()) + ")";
#endif
  EXPECT_EQ(busy.error().message(), who + " is using the sign-in (" + lock +
                                        "): nothing was removed; try again when it has finished");
  EXPECT_TRUE(std::filesystem::exists(CredPath()));

  srv.Release();
  // The join ends the refresh including its save, so the sign-out below meets the new pair and an
  // unlocked file.
  refresher.join();
  ASSERT_TRUE(refreshed && *refreshed) << refreshed->error().message();
  EXPECT_EQ((*refreshed)->AccessToken, "refreshed-acc");

  auto gone = RemoveSignIn(ctx, Notice());
  ASSERT_TRUE(gone) << gone.error().message();
  // Tells that there was something to remove, as distinct from a sign-out that found no files.
  EXPECT_TRUE(gone->removed);
  EXPECT_FALSE(std::filesystem::exists(CredPath()));
  // The lock file stays, empty, so that every locker keeps taking one file.
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_EQ(std::filesystem::file_size(lock), 0u);
}

// A new sign-in saved while a refresh of the old one is running waits for
// it: otherwise the refresh would put the old sign-in's new pair over it.
TEST_F(CredentialsTest, ANewSignInIsNotOverwrittenByARunningRefresh) {
  WriteCreds(CredsJSON("old-acc", "old-ref", "2000-01-01T00:00:00Z"));
  StalledRefreshServer srv;
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(60));
  std::thread refresher(
      [&] { (void)ResolveUserAccessToken(ctx, srv.Client(), &Time::Now, Notice()); });
  // From here on the refresh holds the lock, so the save started below has to queue behind it.
  ASSERT_TRUE(srv.WaitUntilAsked());

  std::optional<ErrorOr<void>> saved;
  std::thread login([&] {
    saved = SaveCredentials(ctx, {"new-acc", "new-ref", At("2100-01-01T00:00:00Z"), "Bearer"},
                            srv.server.url());
  });
  // Long enough for a save that ignored the lock to finish and be noticed by the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(saved.has_value()) << "the new sign-in did not wait for the refresh";
  srv.Release();
  refresher.join();
  login.join();
  ASSERT_TRUE(saved && *saved) << saved->error().message();
  auto stored = LoadCredentials();
  ASSERT_TRUE(stored) << stored.error().message();
  // The refresh saved refreshed-acc first and the sign-in then replaced it. Had the save not
  // waited, the refresh would have come last and its pair would be found here.
  EXPECT_EQ(stored->AccessToken, "new-acc");
  EXPECT_EQ(stored->RefreshToken, "new-ref");
}

// A save killed between writing and renaming leaves a temporary file that
// may hold live tokens. Every save and every sign-out, under the lock,
// removes those of both files, however young; other files stay.
TEST_F(CredentialsTest, LeftoversOfKilledSavesGoWithTheNextSaveOrSignOut) {
#if defined(_WIN32)
  const std::string suffix = "0123456789ab";
#else
  const std::string suffix = "Ab12Cd";
#endif
  const std::vector<std::string> leftovers = {".credentials.json.tmp-" + suffix,
                                              ".credentials.issuer.tmp-" + suffix};
  // Near misses that must survive: a suffix one character too long, a temporary name that belongs
  // to another file, and a backup of the credentials. The clean-up therefore has to match the
  // whole name and not just its beginning.
  const std::vector<std::string> others = {".credentials.json.tmp-" + suffix + "x",
                                           "notes.tmp-" + suffix, "credentials.json.bak"};
  RefreshServer srv(200, R"({"access_token":"new-acc","refresh_token":"new-ref","expires_in":60})");
  struct Case {
    std::string name;
    std::function<bool()> run;
  };
  auto ctx = Context::WithDeadlineIn(std::chrono::seconds(30));
  // The rows share the folder and the server. The refresh records srv's address as issuer and the
  // sign-in saves the same one, so no row is stopped by an issuer that does not match.
  const Case cases[] = {
      {"a refresh", [&] { return ResolveUserAccessToken(ctx, srv.Client()).has_value(); }},
      {"a new sign-in",
       [&] {
         return SaveCredentials(ctx, {"a", "r", At("2100-01-01T00:00:00Z"), "Bearer"},
                                srv.server.url())
             .has_value();
       }},
      {"a sign-out", [&] { return RemoveSignIn(ctx).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each row, since the refresh and the sign-in replace this record; being expired,
    // it makes the first row refresh and therefore save.
    WriteCreds(CredsJSON("acc", "ref", "2000-01-01T00:00:00Z"));
    for (const auto& name : leftovers) {
      tmp_.WriteFile("appdata/tarnwick/" + name, R"({"refresh_token":"live"})", 0600);
    }
    for (const auto& name : others) {
      tmp_.WriteFile("appdata/tarnwick/" + name, "keep", 0600);
    }
    // The operation itself has to succeed first; otherwise a leftover still present would say
    // nothing about the clean-up.
    ASSERT_TRUE(c.run());
    for (const auto& name : leftovers) {
      EXPECT_FALSE(tmp_.Exists("appdata/tarnwick/" + name)) << name;
    }
    for (const auto& name : others) {
      EXPECT_TRUE(tmp_.Exists("appdata/tarnwick/" + name)) << name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::auth
