/*
 * Reads the loaded libcurl's default certificate file and directory; if either query fails the
 * result is nullopt, while a null path becomes an empty string.
 */
#include "client/backend/library_curl.h"

namespace tarnwick::client {

std::optional<CaLocations> CurlBuiltinCaLocations(const CurlApi& api, CURL* h) {
  char* file = nullptr;
  char* dir = nullptr;
  if (api.easy_getinfo(h, CURLINFO_CAINFO, &file) != CURLE_OK ||
      api.easy_getinfo(h, CURLINFO_CAPATH, &dir) != CURLE_OK) {
    return std::nullopt;
  }
  return CaLocations{file != nullptr ? file : "", dir != nullptr ? dir : ""};
}

}  // namespace tarnwick::client
