# Tests of the build, the install and the documents, run by ctest on the
# build machine.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

add_test(NAME build_info
         COMMAND ${CMAKE_COMMAND} -DGENERATOR=${PROJECT_SOURCE_DIR}/cmake/GenerateBuildInfo.cmake
                 -DTEMPLATE=${PROJECT_SOURCE_DIR}/cmake/build_info.cpp.in
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/build_info_test
                 -P ${CMAKE_CURRENT_LIST_DIR}/build_info_test.cmake)

# The manual page renders without a warning.
find_program(TW_GROFF groff)
if(TW_GROFF)
  add_test(NAME man_page COMMAND ${CMAKE_COMMAND} -DGROFF=${TW_GROFF}
                                 -DPAGE=${PROJECT_SOURCE_DIR}/man/tarnwick.1
                                 -P ${CMAKE_CURRENT_LIST_DIR}/man_lint.cmake)
endif()

# The manual page names every option with its help text.
find_program(TW_BASH bash)
if(TW_BASH)
  add_test(NAME man_page_options
           COMMAND ${TW_BASH} ${CMAKE_CURRENT_LIST_DIR}/man_options_test.sh
                   ${PROJECT_SOURCE_DIR}/man/tarnwick.1 $<TARGET_FILE:tarnwick>)
endif()

# The bash completion offers every option that each command defines.
find_program(TW_BASH bash)
if(TW_BASH)
  add_test(NAME bash_completion
           COMMAND ${TW_BASH} ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh
                   ${PROJECT_SOURCE_DIR}/completion/tarnwick.bash $<TARGET_FILE:tarnwick>)
endif()

# The bash, zsh and fish scripts in the shells themselves, against the
# program's own answers. The shells come from scripts/deps; a machine without
# one fails here rather than skipping it.
find_program(TW_ZSH zsh)
if(TW_ZSH)
  add_test(NAME completion_shells
           COMMAND ${TW_ZSH} -f ${CMAKE_CURRENT_LIST_DIR}/completion_shells_test.zsh
                   ${PROJECT_SOURCE_DIR}/completion $<TARGET_FILE:tarnwick>)
  set_tests_properties(completion_shells PROPERTIES TIMEOUT 300)
else()
  add_test(NAME completion_shells COMMAND sh -c "echo 'zsh is missing: run scripts/deps'; exit 1")
endif()

# The PowerShell script, as text: PowerShell does not run here.
if(TW_BASH)
  add_test(NAME powershell_completion_text
           COMMAND ${TW_BASH} ${CMAKE_CURRENT_LIST_DIR}/completion_ps1_test.sh
                   ${PROJECT_SOURCE_DIR}/completion/tarnwick.ps1 $<TARGET_FILE:tarnwick>)
endif()

# The .deb made from this build: unpacked into a scratch root, the program in
# it runs. Sanitizer builds are never packaged.
find_program(TW_DPKG_DEB dpkg-deb)
if(TW_DPKG_DEB AND NOT TARNWICK_SANITIZE)
  add_test(NAME package
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/package_test
                   -DCHECK=${PROJECT_SOURCE_DIR}/scripts/check-package -DCPACK=${CMAKE_CPACK_COMMAND}
                   -P ${CMAKE_CURRENT_LIST_DIR}/package_test.cmake)
  set_tests_properties(package PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()

# Every program that the scripts and the tests run is in a minimal Debian or
# installed by scripts/deps (tests/tools/commands.txt).
find_program(TW_PYTHON3 python3)
if(TW_PYTHON3)
  add_test(NAME script_commands
           COMMAND ${TW_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_commands.py ${PROJECT_SOURCE_DIR})
  # tests/README.md names existing tests and a row for every source file.
  add_test(NAME test_index
           COMMAND ${TW_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_test_index.py ${PROJECT_SOURCE_DIR})
endif()

# scripts/lint's check of the layers, of system macros and headers and of
# names, and the test index's check, over small trees that break each rule
# once.
if(TW_PYTHON3)
  add_test(NAME architecture_check
           COMMAND ${TW_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_architecture_test.py
                   ${PROJECT_SOURCE_DIR})
endif()
