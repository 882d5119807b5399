/*
 * Makes a key and a self-signed certificate in memory and passes them to an httplib TLS server,
 * which TestServer then binds and records like a plain one.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/http_server.h"

namespace tarnwick::testing {

namespace {

// A self-signed certificate for localhost and 127.0.0.1, valid for a day.
std::unique_ptr<httplib::Server> MakeTlsServer() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  // The version field counts from 0, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starts a minute in the past, so a small clock difference does not make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  // Signed last, because the signature covers all the fields set above.
  X509_sign(cert, key, EVP_sha256());
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references, so ours are released.
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

}  // namespace

TlsTestServer::TlsTestServer() : TestServer(MakeTlsServer()) {}

bool TlsTestServerAvailable() {
  return true;
}

}  // namespace tarnwick::testing
