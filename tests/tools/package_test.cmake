# Makes the .deb and the .tar.gz of this build with CPack in a scratch
# directory and checks them with scripts/check-package (lintian included).
#   cmake -DBUILD_DIR=<build> -DWORK=<scratch> -DCHECK=<check-package> -P package_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CPACK} -G "DEB;TGZ" -B ${WORK} --config ${BUILD_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB debs ${WORK}/tarnwick_*.deb)
file(GLOB tgzs ${WORK}/tarnwick-*.tar.gz)
list(LENGTH debs n)
list(LENGTH tgzs m)
if(NOT n EQUAL 1 OR NOT m EQUAL 1)
  message(FATAL_ERROR "expected one .deb and one .tar.gz in ${WORK}, found: ${debs} ${tgzs}\n${out}")
endif()
execute_process(COMMAND ${CHECK} ${debs} ${tgzs} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the packages failed their check")
endif()
file(REMOVE_RECURSE ${WORK})
