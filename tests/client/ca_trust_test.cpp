// Which certificates verify the service: the system's, or those that the
// user names through SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE.

#include "client/ca_trust.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "client_test_util.h"
#endif

namespace tarnwick::client {
namespace {

using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

TEST(CaTrustTest, HashLinkNames) {
  struct Case {
    std::string name;
    bool hash_link;
  };
  const std::vector<Case> cases = {
      {"3513523f.0", true},     {"002C0B4F.12", true},
      {"3513523f.", false},     {"3513523f", false},
      {"3513523g.0", false},    {"3513523f.0.pem", false},
      {"3513523f.r0", false},   {"513523f.0", false},
      {"ca-bundle.crt", false}, {"ca-certificates.crt", false},
      {"ab3513523f.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHashLinkName(c.name), c.hash_link) << c.name;
  }
}

TEST(CaTrustTest, ChoiceFromEnvironmentAndSystem) {
  TempDir tmp;
  // A Debian-like directory: hash links beside the bundle and named files.
  const std::string hashed = tmp.Join("hashed");
  tmp.WriteFile("hashed/ca-certificates.crt", "bundle");
  tmp.WriteFile("hashed/Some_Root.pem", "pem");
  tmp.WriteFile("hashed/5ad8a5d6.0", "pem");
  // A Fedora-like directory: bundle files only.
  const std::string plain = tmp.Join("plain");
  const std::string plainBundle = tmp.WriteFile("plain/ca-bundle.crt", "bundle");
  tmp.WriteFile("plain/ca-bundle.trust.crt", "bundle");
  const std::string missing = tmp.Join("missing");
  const std::string hashedBundle = hashed + "/ca-certificates.crt";

  const CaLocations debian{hashedBundle, hashed};
  const CaLocations fedora{plainBundle, ""};
  struct Case {
    std::string name;
    CaEnvironment env;
    std::optional<CaLocations> builtin;
    std::string systemDir;
    std::optional<CaLocations> want;
  };
  const std::vector<Case> cases = {
      {"hashed built-in directory alone", {}, debian, missing, CaLocations{"", hashed}},
      {"bundle-only system keeps its bundle", {}, fedora, plain, fedora},
      {"built-in directory without hash links",
       {},
       CaLocations{plainBundle, plain},
       hashed,
       CaLocations{plainBundle, plain}},
      {"hashed system directory when the library names none",
       {},
       fedora,
       hashed,
       CaLocations{"", hashed}},
      {"library too old to tell, no hashed directory", {}, std::nullopt, plain, std::nullopt},
      {"library too old to tell, hashed directory",
       {},
       std::nullopt,
       hashed,
       CaLocations{"", hashed}},
      {"SSL_CERT_FILE replaces the system's",
       {"/corp/ca.pem", {}, {}},
       debian,
       hashed,
       CaLocations{"/corp/ca.pem", ""}},
      {"SSL_CERT_DIR replaces the system's",
       {{}, "/corp/certs", {}},
       debian,
       hashed,
       CaLocations{"", "/corp/certs"}},
      {"CURL_CA_BUNDLE replaces the system's",
       {{}, {}, "/corp/bundle.pem"},
       fedora,
       plain,
       CaLocations{"/corp/bundle.pem", ""}},
      {"CURL_CA_BUNDLE wins over SSL_CERT_FILE",
       {"/corp/ca.pem", "/corp/certs", "/corp/bundle.pem"},
       debian,
       hashed,
       CaLocations{"/corp/bundle.pem", "/corp/certs"}},
      {"file and directory together",
       {"/corp/ca.pem", "/corp/certs", {}},
       debian,
       hashed,
       CaLocations{"/corp/ca.pem", "/corp/certs"}},
      {"values are used as typed",
       {" /corp/ca.pem", {}, {}},
       debian,
       hashed,
       CaLocations{" /corp/ca.pem", ""}},
      {"blank values count as unset", {" \t", "", "\n"}, debian, missing, CaLocations{"", hashed}},
      {"a blank bundle variable leaves the others",
       {{}, "/corp/certs", " "},
       debian,
       hashed,
       CaLocations{"", "/corp/certs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseCaLocations(c.env, c.builtin, c.systemDir), c.want);
  }
}

TEST(CaTrustTest, EnvironmentIsReadFromTheProcess) {
  ScopedEnv env(
      {{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", std::nullopt}, {"CURL_CA_BUNDLE", ""}});
  CaEnvironment read = CaEnvironment::FromProcess();
  EXPECT_EQ(read.ssl_cert_file, std::optional<std::string>("/a.pem"));
  EXPECT_EQ(read.ssl_cert_dir, std::nullopt);
#ifndef _WIN32
  EXPECT_EQ(read.curl_ca_bundle, std::optional<std::string>(""));
#endif
}

#ifndef _WIN32

// A certificate authority of its own and a server certificate it signed for
// 127.0.0.1, written as PEM files.
class TestPki {
 public:
  TestPki(const TempDir& dir, const char* caName) {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = NewCert(caKey, caName, nullptr);
    AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, caKey, EVP_sha256());

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* leaf = NewCert(key, "localhost", ca);
    AddExt(leaf, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_sign(leaf, caKey, EVP_sha256());

    ca_pem_ = dir.WriteFile("pki/ca.pem", Pem(ca));
    cert_pem_ = dir.WriteFile("pki/server.pem", Pem(leaf));
    key_pem_ = dir.WriteFile("pki/server.key", KeyPem(key), 0600);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(ca));
    hash_name_ = hash;
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
  }

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  // The name under which a hashed directory holds the CA.
  const std::string& hash_name() const { return hash_name_; }

 private:
  static X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer != nullptr ? issuer : cert));
    return cert;
  }
  static void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  static std::string Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return Drain(bio);
  }
  static std::string KeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return Drain(bio);
  }
  static std::string Drain(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  }

  std::string ca_pem_, cert_pem_, key_pem_, hash_name_;
};

// A loopback HTTPS server whose certificate only the test PKI's CA vouches for.
class PkiServer : public tarnwick::testing::TestServer {
 public:
  explicit PkiServer(const TestPki& pki)
      : TestServer(
            std::make_unique<httplib::SSLServer>(pki.cert_pem().c_str(), pki.key_pem().c_str())) {}
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port()); }
};

TEST(CaTrustTest, ServerKnownOnlyThroughTheUsersCertificates) {
  TempDir tmp;
  TestPki pki(tmp, "tarnwick test CA");
  const std::string caPem = tmp.ReadFile("pki/ca.pem");
  // A directory made the way `openssl rehash` makes one.
  const std::string hashedDir = tmp.Join("hashed");
  tmp.WriteFile("hashed/" + pki.hash_name(), caPem);
  // A directory that holds only a bundle file, as some systems lay theirs out.
  const std::string plainDir = tmp.Join("plain");
  const std::string plainBundle = tmp.WriteFile("plain/ca-bundle.crt", caPem);
  // A bundle of another CA.
  TempDir other;
  TestPki otherPki(other, "another test CA");

  struct Case {
    std::string name;
    std::optional<std::string> ssl_cert_file, ssl_cert_dir, curl_ca_bundle;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"the system's certificates do not know the test CA", {}, {}, {}, false},
      {"SSL_CERT_FILE", pki.ca_pem(), {}, {}, true},
      {"SSL_CERT_DIR with hash links", {}, hashedDir, {}, true},
      {"CURL_CA_BUNDLE", {}, {}, pki.ca_pem(), true},
      {"CURL_CA_BUNDLE wins over SSL_CERT_FILE", pki.ca_pem(), {}, otherPki.ca_pem(), false},
      {"a directory without hash links beside a bundle file", plainBundle, plainDir, {}, true},
      {"a directory without hash links is no bundle", {}, plainDir, {}, false},
      {"blank values do not turn verification off", " ", "\t", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"SSL_CERT_FILE", c.ssl_cert_file},
                   {"SSL_CERT_DIR", c.ssl_cert_dir},
                   {"CURL_CA_BUNDLE", c.curl_ca_bundle}});
    // A fresh server each time, so that no connection or TLS session of an
    // earlier case is reused.
    PkiServer server(pki);
    server.Reply("GET", "/me", 200, R"({"id":"tls-user"})");
    testing::StartQuick(server);
    auto me = testing::MustNew(server.url()).GetMe(testing::TestContext(), "tok");
    if (c.verified) {
      ASSERT_TRUE(me.has_value()) << me.error().message();
      EXPECT_EQ(me->ID, "tls-user");
    } else {
      ASSERT_FALSE(me.has_value());
      EXPECT_NE(me.error().message().find("certificate"), std::string::npos)
          << me.error().message();
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace tarnwick::client
