# Renders the manual page with every groff warning on; any warning fails.
#   cmake -DGROFF=<groff> -DPAGE=<page> -P man_lint.cmake
execute_process(COMMAND ${GROFF} -ww -z -man -rLL=80n ${PAGE}
                RESULT_VARIABLE rc ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}: exit ${rc}\n${warnings}")
endif()
