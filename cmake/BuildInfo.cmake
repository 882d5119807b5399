# Build-time values shown by `tarnwick version`: the version is the project
# version above, the default service URL a cache value; the commit and the
# build date are taken at every build (cmake/GenerateBuildInfo.cmake), so a
# rebuild after a commit shows the new commit without configuring again.
set(TW_BUILD_INFO_CPP ${PROJECT_BINARY_DIR}/generated/build_info.cpp)
find_package(Git QUIET)
set(TW_BUILD_INFO_COMMAND
    ${CMAKE_COMMAND}
    -DTW_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DTW_OUTPUT=${TW_BUILD_INFO_CPP}
    -DTW_TEMPLATE=${PROJECT_SOURCE_DIR}/cmake/build_info.cpp.in
    -DTW_VERSION=${PROJECT_VERSION}
    -DTW_DEFAULT_API_URL=${TARNWICK_DEFAULT_API_URL}
    -DTW_GIT=${GIT_EXECUTABLE}
    -P ${PROJECT_SOURCE_DIR}/cmake/GenerateBuildInfo.cmake)
# Once now, so that the file exists for the first build.
execute_process(COMMAND ${TW_BUILD_INFO_COMMAND} COMMAND_ERROR_IS_FATAL ANY)
# Then at every build; the file changes only when the values do.
add_custom_target(tw_build_info
  COMMAND ${TW_BUILD_INFO_COMMAND}
  BYPRODUCTS ${TW_BUILD_INFO_CPP}
  VERBATIM)
# The library that compiles the file is defined after this point.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
               CALL add_dependencies tarnwick_lib tw_build_info)
