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
install(FILES ${PROJECT_SOURCE_DIR}/man/tarnwick.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tarnwick COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _tarnwick COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tarnwick.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README COMPONENT tarnwick)
install(FILES ${PROJECT_SOURCE_DIR}/docs/reference.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tarnwick)
if(TARGET tarnwick-lab-service)
  install(TARGETS tarnwick-lab-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT lab-service EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarnwick")
set(CPACK_PACKAGE_CONTACT "tarnwick maintainers <tarnwick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console client for a hands-on lab learning service")
set(CPACK_PACKAGE_DESCRIPTION
    "Signs a learner in, starts lab sessions, and runs a lab's task checks on the lab machine, reporting their results to the service.")
if(WIN32)
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_STRIP_FILES ON)
# Only the learner's files, whatever else the build could install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};tarnwick;/")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/dist/;/\\\\.git/")

# Debian: the libraries the program links (found by dpkg-shlibdeps), and what
# it loads at run time: libcurl.so.4 for every request, and the system's
# certificates that verify the service.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(TW_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TW_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, ca-certificates")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libcurl4, ca-certificates")
endif()

include(CPack)
