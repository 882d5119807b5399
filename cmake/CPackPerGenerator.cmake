# Read by CPack once for each kind of package it makes
# (CPACK_PROJECT_CONFIG_FILE): beside the learner's files, the .deb gets the
# component "debian" (copyright, changelog) and the .tar.gz the component
# "archive" (LICENSE, INSTALL); see cmake/Install.cmake.
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 tw_build_dir)
list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 tw_project)
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${tw_build_dir} ${tw_project} debian /)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${tw_build_dir} ${tw_project} archive /)
endif()
