# Runs a benchmark's short form: it must end with exit code 0 and print its figures.
#   cmake -DWINE_RUN=... -DPROGRAM=... -DARGS=a;b -DEXPECT=text -P CheckBenchmark.cmake
execute_process(COMMAND ${WINE_RUN} ${PROGRAM} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the benchmark ended with ${rc}")
endif()
string(FIND "${out}" "${EXPECT}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the benchmark printed no \"${EXPECT}\"")
endif()
