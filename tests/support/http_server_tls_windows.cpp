#include <gtest/gtest.h>

#include "support/http_server.h"

namespace tarnwick::testing {

// Windows builds have no TLS library for the test server: a TLS test that
// gets here forgot to check TlsTestServerAvailable() first.
TlsTestServer::TlsTestServer() : TestServer() {
  ADD_FAILURE() << "no TLS test server in this build; skip when !TlsTestServerAvailable()";
}

bool TlsTestServerAvailable() {
  return false;
}

}  // namespace tarnwick::testing
