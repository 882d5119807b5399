# The version resource and the application manifest of tarnwick.exe
# (packaging/windows). The version is project()'s in CMakeLists.txt, the one
# place it is kept. Sets TW_WINDOWS_RESOURCES to the resource script.
enable_language(RC)

set(TW_RC_DESCRIPTION "tarnwick: console client of the hands-on lab service")
# The publisher as the installed programs list and the package managers
# show it (the MSI's Manufacturer, winget's Tarnwick.Tarnwick), and the
# copyright line of LICENSE.
set(TW_RC_PUBLISHER "Tarnwick")
set(TW_RC_COPYRIGHT "Copyright (c) 2026 the tarnwick authors")
set(TW_RC_ICON ${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.ico)
set(TW_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(TW_RC_MANIFEST ${PROJECT_BINARY_DIR}/generated/tarnwick.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.exe.manifest ${TW_RC_MANIFEST}
               @ONLY)
set(TW_WINDOWS_RESOURCES ${PROJECT_BINARY_DIR}/generated/tarnwick.rc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.rc.in ${TW_WINDOWS_RESOURCES}
               @ONLY)
# The resource compiler does not report the manifest it reads.
set_source_files_properties(${TW_WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS
                                                                "${TW_RC_MANIFEST};${TW_RC_ICON}")
