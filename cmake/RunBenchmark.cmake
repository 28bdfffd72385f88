# The short form of a benchmark program, for ctest: runs PROGRAM with ARGS (default "--short")
# through RUNNER (the build tree's wine-run) and fails unless it ends with exit 0 and its output
# holds figures (and EXPECT, a regular expression, when given).
#   cmake -DRUNNER=<wine-run> -DPROGRAM=<program> [-DARGS=a|b] [-DEXPECT=regex] -P RunBenchmark.cmake
if(NOT DEFINED ARGS OR ARGS STREQUAL "")
    set(ARGS --short)
endif()
# Several arguments come joined by "|".
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${ARGS}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors ECHO_OUTPUT_VARIABLE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGS} ended with ${result}\n${errors}")
endif()
# Every benchmark prints its times and ratios with decimals; a program that found no device or
# no data prints only its complaint.
if(NOT output MATCHES "[0-9]\\.[0-9]")
    message(FATAL_ERROR "${PROGRAM} ${ARGS} printed no figures")
endif()
if(DEFINED EXPECT AND NOT EXPECT STREQUAL "" AND NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "${PROGRAM} ${ARGS} printed no \"${EXPECT}\"")
endif()
