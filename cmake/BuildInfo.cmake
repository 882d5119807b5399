# Build-time values shown by `tarnwick version`.
set(TW_VERSION "${PROJECT_VERSION}")
set(TW_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE TW_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE TW_GIT_RESULT ERROR_QUIET)
  if(TW_GIT_RESULT EQUAL 0 AND TW_GIT_COMMIT)
    set(TW_COMMIT "${TW_GIT_COMMIT}")
  endif()
endif()
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP TW_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
set(TW_BUILD_INFO_CPP ${PROJECT_BINARY_DIR}/generated/build_info.cpp)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.cpp.in ${TW_BUILD_INFO_CPP} @ONLY)
