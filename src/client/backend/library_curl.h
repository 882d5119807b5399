#pragma once

// libcurl loaded at run time. Only the libcurl backend (the *_curl.cpp files
// beside this one) and its tests include this header: the headers give the
// types and constants, the functions come from the library found at the
// first request.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "client/ca_trust.h"
#include "platform/dynlib.h"
#include "platform/os.h"

namespace tarnwick::client {

// The file name of the libcurl that requests use.
inline constexpr const char* kCurlLibraryName = platform::kCurlLibraryName;

// The libcurl functions the backend calls.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// A loaded and globally initialised libcurl. Its functions are valid while
// the object lives; destroying it undoes the initialisation and unloads the
// library.
class CurlLibrary {
 public:
  // Loads `name`, finds the functions and calls curl_global_init. A library
  // that cannot be loaded fails with "libcurl is not installed: <reason>";
  // one that lacks a function or does not start with "load NAME: <reason>".
  static ErrorOr<std::unique_ptr<CurlLibrary>> Load(const std::string& name);

  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;
  ~CurlLibrary();

  const CurlApi& api() const { return api_; }

 private:
  CurlLibrary(platform::DynamicLibrary lib, CurlApi api) : lib_(std::move(lib)), api_(api) {}

  platform::DynamicLibrary lib_;
  CurlApi api_;
};

// The certificate bundle and directory that the loaded libcurl was built to
// use, as it reports them for handle `h`; nullopt when it is too old to tell
// (before 7.84).
std::optional<CaLocations> CurlBuiltinCaLocations(const CurlApi& api, CURL* h);

}  // namespace tarnwick::client
