/*
 * Opens libcurl, fills the function table by symbol name and initialises the library; the
 * resulting object owns both the library and that initialisation.
 */
#include "client/backend/library_curl.h"

namespace tarnwick::client {

ErrorOr<std::unique_ptr<CurlLibrary>> CurlLibrary::Load(const std::string& name) {
  auto opened = platform::DynamicLibrary::Open(name);
  if (!opened) {
    // The loader's reason already names the file.
    std::string reason = opened.error().message();
    // Avoids naming the file twice: "load X: not found" is cut to "not found".
    if (std::string prefix = "load " + name + ": "; reason.starts_with(prefix)) {
      reason.erase(0, prefix.size());
    }
    return Fail("libcurl is not installed: " + reason);
  }
  platform::DynamicLibrary lib = std::move(*opened);
  CurlApi api;
  bool complete = true;
  std::string missing;
  // The search goes on after a miss, but only the first missing name is kept for the error.
  auto find = [&]<class Fn>(Fn& fn, const char* symbol) {
    fn = lib.Function<Fn>(symbol);
    if (fn == nullptr && complete) {
      complete = false;
      missing = symbol;
    }
  };
  find(api.global_init, "curl_global_init");
  find(api.global_cleanup, "curl_global_cleanup");
  find(api.easy_init, "curl_easy_init");
  find(api.easy_cleanup, "curl_easy_cleanup");
  find(api.easy_reset, "curl_easy_reset");
  find(api.easy_setopt, "curl_easy_setopt");
  find(api.easy_perform, "curl_easy_perform");
  find(api.easy_getinfo, "curl_easy_getinfo");
  find(api.easy_strerror, "curl_easy_strerror");
  find(api.slist_append, "curl_slist_append");
  find(api.slist_free_all, "curl_slist_free_all");
  if (!complete) {
    return Fail("load " + name + ": missing function " + missing);
  }
  // Must follow the completeness check, since this call and easy_strerror go through the pointers
  // just found.
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail("load " + name + ": initialisation failed: " + api.easy_strerror(rc));
  }
  return std::unique_ptr<CurlLibrary>(new CurlLibrary(std::move(lib), api));
}

CurlLibrary::~CurlLibrary() {
  // The body runs before lib_ is destroyed, so the library is still loaded for this call.
  api_.global_cleanup();
}

}  // namespace tarnwick::client
