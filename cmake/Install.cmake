# What `cmake --install` puts in place, and the packages that CPack makes from
# it (scripts/package): the program, its manual page, its bash, zsh and fish
# completion and its documents.
#
# The local lab service is a tool for lab authors and for the tests, not for
# learners: it is left out of a plain install and of the packages, and
# installs on its own with `cmake --install <build> --component lab-service`.
include(GNUInstallDirs)
# Installing and packaging need only what they install, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tarnwick)
# The manual page goes compressed (gzip -9n: no name or time in the header,
# so the same page gives the same bytes). Made when CMake configures, and
# again when the page changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/man/tarnwick.1 ${PROJECT_SOURCE_DIR}/LICENSE
             ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
find_program(TW_GZIP gzip)
function(tw_gzip source target)
  execute_process(COMMAND ${TW_GZIP} -9n -c ${source} OUTPUT_FILE ${target}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
endfunction()
if(TW_GZIP)
  tw_gzip(${PROJECT_SOURCE_DIR}/man/tarnwick.1 ${PROJECT_BINARY_DIR}/tarnwick.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/tarnwick.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarnwick)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/man/tarnwick.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarnwick)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _tarnwick COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT tarnwick)
# The learner's README, not the developers' README.md.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/README
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tarnwick)

# What only one kind of package carries (cmake/CPackPerGenerator.cmake picks
# the component): the .deb its copyright file (the LICENSE in Debian's
# machine-readable form) and its changelog; the .tar.gz, at its top, the
# LICENSE and a short INSTALL.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tw_license)
string(STRIP "${tw_license}" tw_license)
string(REGEX REPLACE "\n\n" "\n.\n" tw_license "${tw_license}")
string(REPLACE "\n" "\n " tw_license "${tw_license}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarnwick

Files: *
Copyright: 2026 the tarnwick authors
License: Expat
 ${tw_license}
")
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
if(TW_GZIP)
  # A native package (the version has no Debian revision): changelog.gz.
  tw_gzip(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/linux/INSTALL
        DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

if(TARGET tarnwick-lab-service)
  install(TARGETS tarnwick-lab-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT lab-service EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarnwick")
set(CPACK_PACKAGE_CONTACT "tarnwick maintainers <maintainers@tarnwick.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console client for a hands-on lab learning service")
# Lines of at most 80 columns, as Debian's description asks.
set(CPACK_PACKAGE_DESCRIPTION
    "tarnwick signs a learner in to a hands-on lab service with a device code,
starts lab sessions, and on the lab machine runs each task's check script
with bash, reporting PASS or FAIL per task and sending the results to the
service, which updates the learner's progress. Reports are plain text or
JSON, for people and for scripts alike.")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
# Archives are named with their system and architecture:
# tarnwick-VERSION-linux-x86_64.tar.gz; for 64-bit ARM the name that learners
# see on download pages and in Debian, tarnwick-VERSION-linux-arm64.tar.gz.
set(tw_processor ${CMAKE_SYSTEM_PROCESSOR})
if(tw_processor STREQUAL "aarch64")
  set(tw_processor arm64)
endif()
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${tw_processor}" CPACK_SYSTEM_NAME)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
set(CPACK_STRIP_FILES ON)
# Only the learner's files, whatever else the build could install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};tarnwick;/")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/dist/;/\\\\.git/")

# Debian: the libraries the program links (found by dpkg-shlibdeps), and what
# it loads at run time: libcurl.so.4 for every request, and the system's
# certificates that verify the service.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build names the processor it was built for, not the build machine's
# (dpkg --print-architecture).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND tw_processor STREQUAL "arm64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
find_program(TW_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TW_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, ca-certificates")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libcurl4, ca-certificates")
endif()
# Packed relative relocations need glibc 2.36 (the version GLIBC_ABI_DT_RELR,
# which names no symbol, so dpkg-shlibdeps does not see it and asks for less).
if(TW_LINKER_PACKS_RELATIVE_RELOCS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6 (>= 2.36)")
endif()

include(CPack)
