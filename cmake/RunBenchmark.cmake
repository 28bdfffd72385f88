# The short form of a benchmark program, for ctest: runs PROGRAM "--short" through RUNNER (the
# build tree's wine-run) and fails unless it ends with exit 0 and its output holds figures.
#   cmake -DRUNNER=<wine-run> -DPROGRAM=<program> -P RunBenchmark.cmake
execute_process(COMMAND ${RUNNER} ${PROGRAM} --short
    RESULT_VARIABLE result OUTPUT_VARIABLE output ECHO_OUTPUT_VARIABLE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --short ended with ${result}")
endif()
# Every benchmark prints its times and ratios with decimals; a program that found no device or
# no data prints only its complaint.
if(NOT output MATCHES "[0-9]\\.[0-9]")
    message(FATAL_ERROR "${PROGRAM} --short printed no figures")
endif()
