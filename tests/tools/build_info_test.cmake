# The build values generator in a scratch git repository: the commit, the
# "-dirty" mark, a commit after a build, SOURCE_DATE_EPOCH, sources outside a
# checkout, and no rewrite when nothing changed.
#   cmake -DGENERATOR=<GenerateBuildInfo.cmake> -DTEMPLATE=<build_info.cpp.in>
#         -DWORK=<scratch dir> -P build_info_test.cmake
cmake_minimum_required(VERSION 3.25)
find_program(GIT git REQUIRED)

set(repo ${WORK}/repo)
set(out ${WORK}/build_info.cpp)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${repo}/sub)

function(git)
  execute_process(COMMAND ${GIT} -c user.name=t -c user.email=t@localhost ${ARGN}
                  WORKING_DIRECTORY ${repo} OUTPUT_VARIABLE o OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(git_out "${o}" PARENT_SCOPE)
endfunction()

# Runs the generator on `source` and sets commit, date and version.
function(generate source)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${CMAKE_COMMAND}
                          -DTW_SOURCE_DIR=${source} -DTW_OUTPUT=${out} -DTW_TEMPLATE=${TEMPLATE}
                          -DTW_VERSION=9.8.7 -DTW_DEFAULT_API_URL=https://api.example.invalid
                          -DTW_GIT=${GIT} -P ${GENERATOR}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${out} text)
  foreach(name Commit BuildDate Version DefaultAPIURL)
    if(NOT text MATCHES "k${name} = \"([^\"]*)\"")
      message(FATAL_ERROR "no k${name} in:\n${text}")
    endif()
    set(${name} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endforeach()
endfunction()

function(expect what got want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what}: got \"${got}\", want \"${want}\"")
  endif()
endfunction()

git(init -q)
file(WRITE ${repo}/main.cpp "int main() {}\n")
git(add main.cpp)
git(commit -q -m first)
git(rev-parse --short=12 HEAD)
set(first ${git_out})

# A clean checkout: the commit as it is.
generate(${repo} --unset=SOURCE_DATE_EPOCH)
expect("clean commit" "${Commit}" "${first}")
expect("version" "${Version}" "9.8.7")
expect("default URL" "${DefaultAPIURL}" "https://api.example.invalid")
if(NOT BuildDate MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z$")
  message(FATAL_ERROR "build date \"${BuildDate}\" is not RFC 3339 in UTC")
endif()

# Nothing changed: the file is left alone (a marker put into it survives).
file(READ ${out} text)
string(REPLACE "${BuildDate}" "left-alone" text "${text}")
file(WRITE ${out} "${text}")
generate(${repo} --unset=SOURCE_DATE_EPOCH)
expect("unchanged state" "${BuildDate}" "left-alone")

# An edited tracked file marks the build; an untracked file does not.
file(WRITE ${repo}/notes.txt "scratch\n")
generate(${repo} --unset=SOURCE_DATE_EPOCH)
expect("untracked file" "${BuildDate}" "left-alone")
file(APPEND ${repo}/main.cpp "// edited\n")
generate(${repo} --unset=SOURCE_DATE_EPOCH)
expect("edited file" "${Commit}" "${first}-dirty")
if(BuildDate STREQUAL "left-alone")
  message(FATAL_ERROR "an edit did not rewrite the build values")
endif()

# A commit after that build: the new commit, clean.
git(commit -q -a -m second)
git(rev-parse --short=12 HEAD)
set(second ${git_out})
if(second STREQUAL first)
  message(FATAL_ERROR "the scratch commit did not change HEAD")
endif()
generate(${repo} --unset=SOURCE_DATE_EPOCH)
expect("commit after a build" "${Commit}" "${second}")

# SOURCE_DATE_EPOCH fixes the date.
generate(${repo} SOURCE_DATE_EPOCH=1700000000)
expect("SOURCE_DATE_EPOCH" "${BuildDate}" "2023-11-14T22:13:20Z")
expect("commit with SOURCE_DATE_EPOCH" "${Commit}" "${second}")

# Sources that are not the top of a checkout have no commit of their own.
generate(${repo}/sub --unset=SOURCE_DATE_EPOCH)
expect("outside a checkout" "${Commit}" "unknown")

file(REMOVE_RECURSE ${WORK})
