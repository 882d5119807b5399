#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::client {

// Where the certificates that verify the service come from: a bundle file
// of PEM certificates and a directory of certificates found through links
// named after their subject hash. Empty means none.
struct CaLocations {
  std::string file;
  std::string dir;

  friend bool operator==(const CaLocations&, const CaLocations&) = default;
};

// The variables through which a user names their own certificates, as read
// from the environment (nullopt: unset).
struct CaEnvironment {
  std::optional<std::string> ssl_cert_file;   // SSL_CERT_FILE
  std::optional<std::string> ssl_cert_dir;    // SSL_CERT_DIR
  std::optional<std::string> curl_ca_bundle;  // CURL_CA_BUNDLE

  static CaEnvironment FromProcess();
};

// The directory where most systems keep their hashed certificate links.
inline constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// True for a name of the form OpenSSL looks certificates up by: eight
// hexadecimal digits, a dot and a decimal sequence number ("3513523f.0").
bool IsHashLinkName(std::string_view name);

// True when `dir` holds at least one hash link (it may hold other files too).
bool HoldsHashLinks(const std::string& dir);

// Chooses the certificates that verify the service.
// - When SSL_CERT_FILE, SSL_CERT_DIR or CURL_CA_BUNDLE is set and not blank,
//   those variables alone decide, and the built-in locations are not used:
//   the file is CURL_CA_BUNDLE, else SSL_CERT_FILE; the directory is
//   SSL_CERT_DIR. Values are used as typed.
// - Otherwise, when the built-in directory (or `systemDir` when the HTTP
//   library names none) holds hash links, that directory alone: its
//   certificates are read on demand, which is far cheaper per process than
//   parsing the whole bundle, and it holds the same certificates.
// - Otherwise the built-in locations of the HTTP library, `builtin`, unchanged
//   (nullopt when it cannot tell them: the library then keeps its own).
std::optional<CaLocations> ChooseCaLocations(const CaEnvironment& env,
                                             const std::optional<CaLocations>& builtin,
                                             const std::string& systemDir = kSystemCertDir);

}  // namespace tarnwick::client
