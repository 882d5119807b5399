# Dependencies of the Windows build, native or cross-built with mingw-w64
# (cmake/toolchain-mingw64.cmake). The system itself provides the HTTP client
# (WinHTTP) and random bytes (bcrypt); nlohmann-json is the only library from
# outside.

# Windows 10 APIs (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, the TLS options of
# WinHTTP), and no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

if(CMAKE_CROSSCOMPILING AND EXISTS /usr/include/nlohmann/json.hpp)
  # The build machine's header-only nlohmann-json, seen through a folder that
  # holds only it: adding /usr/include itself would put the host's C library
  # headers in front of mingw's.
  set(TW_JSON_HEADER_DIR ${CMAKE_BINARY_DIR}/host-include/nlohmann_json)
  file(MAKE_DIRECTORY ${TW_JSON_HEADER_DIR})
  file(CREATE_LINK /usr/include/nlohmann ${TW_JSON_HEADER_DIR}/nlohmann SYMBOLIC)
  file(GLOB_RECURSE TW_JSON_VERSION_FILES /usr/include/nlohmann/json.hpp
       /usr/include/nlohmann/detail/abi_macros.hpp)
  set(TW_JSON_VERSION "")
  foreach(f ${TW_JSON_VERSION_FILES})
    file(STRINGS ${f} lines REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) [0-9]+")
    foreach(line ${lines})
      string(REGEX REPLACE ".*_(MAJOR|MINOR) +([0-9]+).*" "\\2" n "${line}")
      string(APPEND TW_JSON_VERSION "${n}.")
    endforeach()
  endforeach()
  if(TW_JSON_VERSION VERSION_LESS 3.10)
    message(FATAL_ERROR "nlohmann-json 3.10 or newer is needed, found ${TW_JSON_VERSION}")
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${TW_JSON_HEADER_DIR})
else()
  find_package(nlohmann_json 3.10 REQUIRED CONFIG)
endif()

# The program imports KERNEL32 and the C runtime only, which Windows always
# takes from its own folder: WinHTTP and bcrypt are loaded from System32 at
# first use (src/platform/system_library_windows.h), so no import library is
# linked for them, and a DLL of their name beside tarnwick.exe or in the
# working directory is never loaded. scripts/check-windows-exe holds the
# program to this.
add_library(tw_http_backend INTERFACE)
add_library(tw_windows_system INTERFACE)
target_link_libraries(tw_windows_system INTERFACE kernel32)

if(MINGW)
  # One self-contained executable, whether cross-built or built natively (e.g.
  # under MSYS2): the C and C++ runtimes and winpthread are linked in, so
  # tarnwick.exe needs no DLL beside it, only those that come with Windows.
  add_link_options(-static)
  # With -std=c++23, GCC 12's <typeinfo> defines type_info::operator== inline
  # while mingw's static libstdc++ also exports it; both copies are the same
  # code, so the linker may keep either.
  add_link_options(-Wl,--allow-multiple-definition)
endif()
