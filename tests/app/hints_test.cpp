#include "app/hints.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/task_checker_runtime.h"
#include "auth/credentials.h"
#include "auth/failures.h"
#include "client/client.h"
#include "client/http_client.h"
#include "client/transport.h"

namespace tarnwick::app {
namespace {

using client::TransportFault;

struct HintCase {
  std::string name;
  Error err;
  HintSetting setting;
  std::optional<std::string> want;
};

void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.name;
}

Error Exchange(TransportFault fault, std::string proxy = "") {
  return Error::WithDetail("Get \"x\": failed", client::ExchangeFailed(fault, std::move(proxy)));
}

Error Refused(int status, std::string code) {
  client::APIError e;
  e.StatusCode = status;
  e.Code = std::move(code);
  return e.ToError();
}

const HintSetting kFlag{"http://127.0.0.1:8787", AddressSource::kFlag, "whoami"};
const HintSetting kEnvTls{"https://127.0.0.1:8787/", AddressSource::kEnvironment, "whoami"};
const HintSetting kDefault{"http://127.0.0.1:8787", AddressSource::kDefault, "check"};

const std::string kLogin = "not signed in, or the sign-in has expired: run \"tarnwick login\"";

class HintTableTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintTableTest, ChoosesTheHintByDetail) {
  EXPECT_EQ(HintFor(GetParam().err, GetParam().setting), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HintTableTest,
    ::testing::Values(
        HintCase{"PlainTextHasNoHint", Error("auth required: run tarnwick login"), kFlag,
                 std::nullopt},
        HintCase{"SignInNeeded", Error::WithDetail("x", auth::SignInNeeded{}), kFlag, kLogin},
        HintCase{"SignInOfAnotherService", Error::WithDetail("x", auth::SignInOfAnotherService{}),
                 kFlag,
                 "the stored sign-in belongs to another service: use the address you signed in "
                 "with, or run \"tarnwick login\" to sign in at http://127.0.0.1:8787 (from "
                 "--api-url)"},
        HintCase{"SignInNeededDeepInTheChain",
                 Error::Wrap("auth required: ",
                             Error::Wrap("load credentials: ",
                                         Error::WithDetail("x", auth::SignInNeeded{}))),
                 kFlag, kLogin},
        HintCase{"SignInRefused", Refused(401, "invalid_token"), kFlag,
                 "the service refused the sign-in: run \"tarnwick login\""},
        HintCase{"RefreshRefused", Refused(400, "invalid_grant"), kFlag,
                 "the service refused the sign-in: run \"tarnwick login\""},
        HintCase{"LabTokenRefused", Refused(401, ""), kDefault,
                 "the service refused the lab session: run \"tarnwick start LAB\" for a new one"},
        HintCase{"OtherServiceAnswer", Refused(500, "internal"), kFlag, std::nullopt},
        HintCase{"NoLabSession", Error::WithDetail("x", auth::NoLabSession{}), kDefault,
                 "no lab session on this machine: run \"tarnwick start LAB\" first, or run this "
                 "on the lab machine"},
        HintCase{"DamagedCredentials",
                 Error::WithDetail("parse error",
                                   auth::DamagedFile(auth::DamagedFile::Kind::kCredentials,
                                                     "/h/.config/tarnwick/credentials.json")),
                 kFlag,
                 "the stored sign-in /h/.config/tarnwick/credentials.json cannot be used: run "
                 "\"tarnwick login\" to write it again"},
        HintCase{"DamagedFileBeforeSignIn",
                 Error::WithDetail(
                     "auth required", auth::SignInNeeded{},
                     Error::WithDetail("parse error",
                                       auth::DamagedFile(auth::DamagedFile::Kind::kLabContext,
                                                         "/h/.tarnwick/lab/meta.json"))),
                 kDefault,
                 "the lab context file /h/.tarnwick/lab/meta.json cannot be used: run "
                 "\"tarnwick start LAB\" to write it again"},
        HintCase{"Unreachable", Exchange(TransportFault::kUnreachable), kFlag,
                 "could not reach the service at http://127.0.0.1:8787 (from --api-url): check "
                 "the address and that the service is running"},
        HintCase{"UnreachableThroughAProxy",
                 Exchange(TransportFault::kUnreachable, "http://u:***@127.0.0.1:3128"), kDefault,
                 "could not reach the service at http://127.0.0.1:8787 (from the built-in "
                 "default, through the proxy http://u:***@127.0.0.1:3128): check the address "
                 "and that the service is running"},
        HintCase{"UnreachableMasksThePassword", Exchange(TransportFault::kUnreachable),
                 HintSetting{"http://me:secret@127.0.0.1:1", AddressSource::kEnvironment, ""},
                 "could not reach the service at http://me:***@127.0.0.1:1 (from LAB_API_URL): "
                 "check the address and that the service is running"},
        HintCase{"HttpsToAnHttpService", Exchange(TransportFault::kTlsHandshake), kEnvTls,
                 "the TLS handshake with https://127.0.0.1:8787/ failed (from LAB_API_URL): if "
                 "the service speaks plain HTTP, use http://127.0.0.1:8787/"},
        HintCase{"HandshakeOverHttpSaysNothing", Exchange(TransportFault::kTlsHandshake), kFlag,
                 std::nullopt},
        HintCase{"HttpToAnHttpsService", Exchange(TransportFault::kNotHttp), kFlag,
                 "the service at http://127.0.0.1:8787 did not answer in plain HTTP (from "
                 "--api-url): if it speaks HTTPS, use https://127.0.0.1:8787"},
        HintCase{"NotHttpOverHttpsSaysNothing", Exchange(TransportFault::kNotHttp), kEnvTls,
                 std::nullopt},
        HintCase{"UntrustedCertificate", Exchange(TransportFault::kCertificate), kEnvTls,
                 "the certificate of https://127.0.0.1:8787/ is not trusted here: tarnwick "
                 "trusts " +
                     std::string(client::TrustedCertificatesSource())},
        HintCase{"OtherTransportFailure", Exchange(TransportFault::kOther), kFlag, std::nullopt},
        HintCase{"AddressWithoutScheme", Error::WithDetail("x", client::UnusableAddress{}),
                 HintSetting{"127.0.0.1:8787", AddressSource::kFlag, ""},
                 "the address \"127.0.0.1:8787\" (from --api-url) has no scheme: write it as "
                 "http://127.0.0.1:8787 or https://127.0.0.1:8787"},
        HintCase{"AddressWithAnotherScheme", Error::WithDetail("x", client::UnusableAddress{}),
                 HintSetting{"ftp://127.0.0.1", AddressSource::kEnvironment, ""},
                 "the address \"ftp://127.0.0.1\" (from LAB_API_URL) must be an http:// or "
                 "https:// URL with a host"},
        HintCase{"UnknownTaskCodes", Error::WithDetail("x", UnknownTaskCodes({"T9"}, {"T1", "T2"})),
                 kDefault, "the task codes of this lab session are: T1, T2"},
        HintCase{"NoTasksAtAll", Error::WithDetail("x", UnknownTaskCodes({"T9"}, {})), kDefault,
                 "this lab session has no tasks"}),
    [](const auto& c) { return c.param.name; });

struct WordCase {
  std::string word;
  std::optional<std::string> want;
};

TEST(HintTableTest, SuggestsTheNearestCommandWord) {
  const std::vector<std::string> words = {"login",  "start", "whoami", "check",
                                          "submit", "auth",  "version"};
  for (const WordCase& c : std::vector<WordCase>{
           {"logni", "did you mean \"login\"?"},
           {"lgoin", "did you mean \"login\"?"},
           {"strat", "did you mean \"start\"?"},
           {"chek", "did you mean \"check\"?"},
           {"submti", "did you mean \"submit\"?"},
           {"versoin", "did you mean \"version\"?"},
           {"auht", "did you mean \"auth\"?"},
           {"xy", std::nullopt},
           {"a", std::nullopt},
           {"deploy", std::nullopt},
       }) {
    EXPECT_EQ(HintFor(Error::WithDetail("", UnknownCommand(c.word, words)), kFlag), c.want)
        << c.word;
  }
}

TEST(HintTableTest, EditDistanceCountsASwapAsOneEdit) {
  EXPECT_EQ(EditDistance("", ""), 0u);
  EXPECT_EQ(EditDistance("login", "login"), 0u);
  EXPECT_EQ(EditDistance("logni", "login"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("ca", "abc"), 3u);
}

TEST(HintTableTest, WritesOneHintLine) {
  StringWriter err;
  WriteHint(err, Error::WithDetail("x", auth::SignInNeeded{}), kFlag);
  EXPECT_EQ(err.str(), "hint: " + kLogin + "\n");
  StringWriter none;
  WriteHint(none, Error("x"), kFlag);
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace tarnwick::app
