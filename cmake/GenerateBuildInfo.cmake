# Writes the build values that `tarnwick version` shows. Run as a script at
# every build:
#   cmake -DTW_SOURCE_DIR=<checkout> -DTW_OUTPUT=<file.cpp> -DTW_TEMPLATE=<file.cpp.in>
#         -DTW_VERSION=<x.y.z> -DTW_DEFAULT_API_URL=<url> [-DTW_GIT=<git>]
#         -P GenerateBuildInfo.cmake
# The commit is that of the checkout at TW_SOURCE_DIR, with "-dirty" when
# tracked files differ from it, or "unknown" outside a git checkout. The build
# date is now, or SOURCE_DATE_EPOCH when that is set. The output is rewritten
# only when the commit, the changes or the other values differ from the last
# run, so a build without changes compiles nothing, and the date is that of
# the first build of this state of the sources.
cmake_minimum_required(VERSION 3.25)

foreach(var TW_SOURCE_DIR TW_OUTPUT TW_TEMPLATE TW_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateBuildInfo: ${var} is not set")
  endif()
endforeach()
if(NOT TW_GIT)
  find_program(TW_GIT NAMES git)
endif()

set(TW_COMMIT "unknown")
set(changes "")
if(TW_GIT)
  # Only a checkout whose top is the source directory itself counts: sources
  # unpacked inside some other repository have no commit of their own.
  execute_process(COMMAND ${TW_GIT} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${TW_SOURCE_DIR}
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  file(REAL_PATH "${TW_SOURCE_DIR}" source_real)
  if(rc EQUAL 0 AND top)
    file(REAL_PATH "${top}" top_real)
  endif()
  if(rc EQUAL 0 AND top AND top_real STREQUAL source_real)
    execute_process(COMMAND ${TW_GIT} rev-parse --short=12 HEAD
                    WORKING_DIRECTORY ${TW_SOURCE_DIR}
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND commit)
      set(TW_COMMIT "${commit}")
      # Tracked files only, as `git describe --dirty` counts them; the diff
      # itself goes into the state, so every further edit counts as new.
      execute_process(COMMAND ${TW_GIT} diff HEAD --no-ext-diff --no-color
                      WORKING_DIRECTORY ${TW_SOURCE_DIR}
                      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0)
        set(changes "")
      endif()
      if(NOT changes STREQUAL "")
        string(APPEND TW_COMMIT "-dirty")
      endif()
    endif()
  endif()
endif()

set(TW_DEFAULT_API_URL "${TW_DEFAULT_API_URL}")
set(TW_BUILD_DATE "@TW_BUILD_DATE@")
file(READ ${TW_TEMPLATE} template)
string(CONFIGURE "${template}" content @ONLY)
string(SHA1 state "${content}\n${changes}\n$ENV{SOURCE_DATE_EPOCH}")
set(state_line "// state ${state}")

if(EXISTS ${TW_OUTPUT})
  file(STRINGS ${TW_OUTPUT} old_state REGEX "^// state " LIMIT_COUNT 1)
  if(old_state STREQUAL state_line)
    return()
  endif()
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP TW_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
string(REPLACE "@TW_BUILD_DATE@" "${TW_BUILD_DATE}" content "${content}")
file(WRITE ${TW_OUTPUT}.tmp "${content}${state_line}\n")
file(COPY_FILE ${TW_OUTPUT}.tmp ${TW_OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${TW_OUTPUT}.tmp)
