# The Windows side of the test build, included by tests/CMakeLists.txt.

# tests/support/X_windows.cpp takes the place of tests/support/X.cpp.
foreach(f ${TW_TEST_SUPPORT})
  if(f MATCHES "^(.*)_windows\\.cpp$")
    list(REMOVE_ITEM TW_TEST_SUPPORT "${CMAKE_MATCH_1}.cpp")
  endif()
endforeach()

# Windows-only helpers of the shared tests (the process list).
list(APPEND TW_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/processes_windows.cpp)

# Test files that exercise POSIX only, kept out of Windows builds; their
# Windows counterparts are named beside them.
set(TW_TESTS_NOT_ON_WINDOWS
  # bash scripts, process groups and signals; Windows: process_windows_test.cpp
  platform/process_test.cpp
  # "/" paths and permission bits; Windows: fs_windows_test.cpp
  platform/fs_test.cpp
  # interrupts the program with POSIX signals through posix_spawn
  app/check_process_test.cpp
)

# Tests in shared files that still depend on POSIX, skipped in Windows
# builds (gtest filter patterns, per test area), with the reason:
set(TW_WINDOWS_SKIP_client
  # needs *.localhost to resolve to loopback, which the Windows resolver does not do
  RedirectTest.CredentialsGoOnlyToTheSameHostOrItsSubdomains)
set(TW_WINDOWS_SKIP_auth
  # POSIX permission bits
  LabContextTest.SaveWritesTrimmedFilesWithPrivateModes
  LabContextTest.SaveAgainReplacesBothFilesAndKeepsTheirModes)
set(TW_WINDOWS_SKIP_cli
  # a named pipe made with mkfifo and closed under the program
  RunBinary.ClosedStandardOutputDoesNotKillTheProcess)
set(TW_WINDOWS_SKIP_app
  # shows the command line through a bash script named powershell; on Windows
  # tests/platform/process_windows_test.cpp shows the script arrives intact
  RunScript.WindowsRunsPowerShellWithTheScriptAsOneArgument)

# The loopback test server: cpp-httplib has no Windows build here, so a small
# server with the part of its interface that the tests use stands in (plain
# HTTP only: TLS tests skip on Windows).
add_library(tw_httplib_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/httplib/httplib.cpp)
target_include_directories(tw_httplib_standin PUBLIC ${CMAKE_CURRENT_LIST_DIR}/httplib)
target_link_libraries(tw_httplib_standin PUBLIC ws2_32 PRIVATE tw_warnings)
add_library(tw_httplib INTERFACE)
target_link_libraries(tw_httplib INTERFACE tw_httplib_standin)

# A stand-in powershell.exe that understands the few commands the tests'
# check scripts use. Wine's own powershell prints nothing and exits 0; on
# Windows the real one runs the same scripts.
set(TW_STANDIN_BIN_DIR ${CMAKE_CURRENT_BINARY_DIR}/standin-bin)
add_executable(tw_powershell_standin ${CMAKE_CURRENT_LIST_DIR}/powershell_standin.cpp)
set_target_properties(tw_powershell_standin PROPERTIES OUTPUT_NAME powershell
                      RUNTIME_OUTPUT_DIRECTORY ${TW_STANDIN_BIN_DIR})
target_link_libraries(tw_powershell_standin PRIVATE tw_warnings)

# The program that ships imports only DLLs that come with Windows and carries
# its version resource and manifest (read with the cross binutils).
find_program(TW_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(CMAKE_CROSSCOMPILING AND TW_MINGW_OBJDUMP)
  add_test(NAME windows_exe COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-windows-exe
                                    $<TARGET_FILE:tarnwick> ${PROJECT_VERSION})
endif()

# Holds a file open without delete sharing, as editors and virus scanners do,
# for the tests of saving over a held file.
add_executable(tw_hold_file ${CMAKE_CURRENT_LIST_DIR}/hold_file.cpp)
target_link_libraries(tw_hold_file PRIVATE tw_warnings)

# A DLL that leaves a marker file beside itself when it is loaded, planted
# under the names of system DLLs beside a copy of tarnwick.exe and in its
# working directory (tests/cli/dll_search_windows_test.cpp).
add_library(tw_planted_dll SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_dll.cpp)
set_target_properties(tw_planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)
target_link_libraries(tw_planted_dll PRIVATE tw_warnings)

# Under Wine every test gets the stand-in first on its PATH (Wine builds the
# Windows PATH from WINEPATH and its registry), a prefix of its own in the
# build folder, and no debug chatter or Mono/Gecko installer prompts.
function(tw_windows_test_properties)
  set(compat ${CMAKE_CURRENT_SOURCE_DIR}/windows/posix_compat.h)
  target_compile_options(tw_test_support PUBLIC
                         "$<IF:$<CXX_COMPILER_ID:MSVC>,/FI${compat},SHELL:-include ${compat}>")
  # NtQueryInformationProcess, for the process list.
  target_link_libraries(tw_test_support PRIVATE ntdll)
  target_compile_definitions(tw_test_support PUBLIC TW_HOLD_FILE_BIN="$<TARGET_FILE:tw_hold_file>")
  foreach(area platform auth)
    if(TARGET ${area}_tests)
      add_dependencies(${area}_tests tw_hold_file)
    endif()
  endforeach()
  if(TARGET cli_tests)
    target_compile_definitions(cli_tests PRIVATE TW_PLANTED_DLL="$<TARGET_FILE:tw_planted_dll>")
    add_dependencies(cli_tests tw_planted_dll)
  endif()
  # The command-line reader is held against CommandLineToArgvW.
  if(TARGET platform_tests)
    target_link_libraries(platform_tests PRIVATE shell32)
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
  foreach(t ${tests})
    set(overrides "mscoree,mshtml=")
    if(t STREQUAL "cli")
      # DLLs of these names beside a program or in its working directory come
      # before Wine's own, as on Windows (tests/cli/dll_search_windows_test.cpp
      # plants them).
      string(APPEND overrides "\\;winhttp,bcrypt,shell32,advapi32,ws2_32=n,b")
    endif()
    set(env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=${overrides};WINEPATH=Z:${TW_STANDIN_BIN_DIR};DISPLAY=")
    if(TW_WINDOWS_SKIP_${t})
      string(REPLACE ";" ":" skipped "${TW_WINDOWS_SKIP_${t}}")
      list(APPEND env "GTEST_FILTER=-${skipped}")
    endif()
    set_tests_properties(${t} PROPERTIES ENVIRONMENT "${env}")
  endforeach()
  foreach(area base platform client auth checker app cli)
    if(TARGET ${area}_tests)
      add_dependencies(${area}_tests tw_powershell_standin)
    endif()
  endforeach()
endfunction()
