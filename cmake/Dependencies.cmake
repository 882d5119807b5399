if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies_windows.cmake)
  return()
endif()

find_package(nlohmann_json 3.10 REQUIRED CONFIG)

# liburiparser is not part of the program: the tests and the fuzz target hold
# the URI reader (src/client/uri_reference.cpp) against it. A cross build may
# go without: Debian's liburiparser-dev cannot be installed for a second
# processor beside the build machine's, so the arm64 build has no tw_uriparser
# and leaves out the tests that need it.
find_package(uriparser CONFIG QUIET)
if(TARGET uriparser::uriparser)
  add_library(tw_uriparser INTERFACE)
  target_link_libraries(tw_uriparser INTERFACE uriparser::uriparser)
else()
  if(CMAKE_CROSSCOMPILING)
    set(tw_uriparser_required "")
  else()
    set(tw_uriparser_required REQUIRED)
  endif()
  find_path(URIPARSER_INCLUDE_DIR uriparser/Uri.h ${tw_uriparser_required})
  find_library(URIPARSER_LIBRARY NAMES uriparser ${tw_uriparser_required})
  if(URIPARSER_INCLUDE_DIR AND URIPARSER_LIBRARY)
    add_library(tw_uriparser INTERFACE)
    target_include_directories(tw_uriparser INTERFACE ${URIPARSER_INCLUDE_DIR})
    target_link_libraries(tw_uriparser INTERFACE ${URIPARSER_LIBRARY})
  endif()
endif()

# HTTP backend. On POSIX libcurl is loaded at run time, at the first request, so
# that commands that never talk to the service do not pay for loading it: only
# its headers are needed at build time.
add_library(tw_http_backend INTERFACE)
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
target_include_directories(tw_http_backend INTERFACE ${CURL_INCLUDE_DIR})
target_link_libraries(tw_http_backend INTERFACE ${CMAKE_DL_LIBS})

# cpp-httplib serves the local lab service and the tests' loopback servers.
find_path(HTTPLIB_INCLUDE_DIR httplib.h)
find_library(HTTPLIB_LIBRARY NAMES cpp-httplib)
if(HTTPLIB_INCLUDE_DIR AND HTTPLIB_LIBRARY)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  add_library(tw_httplib INTERFACE)
  target_include_directories(tw_httplib INTERFACE ${HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(tw_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT
                                                  CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(tw_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto
                                             Threads::Threads)
endif()
