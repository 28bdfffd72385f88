# One GoogleTest program, for ctest: runs PROGRAM through RUNNER (the build tree's wine-run) and
# fails unless it ends with exit 0 AND its output holds GoogleTest's summary of passed tests with
# no failed one and no fault message of Wine's. A program that Wine could not start or that
# ended early can leave exit 0 and no output at all; that is not a pass.
#   cmake -DRUNNER=<wine-run> -DPROGRAM=<program> [-DARGS=a|b] -P RunTest.cmake
string(REPLACE "|" ";" ARGS "${ARGS}")
# Under heavy load a Wine process was seen, rarely, to end with exit 0 at once having printed
# nothing at all: the program never ran. That one case is started once more (and says so); a
# program that printed anything is judged as it stands.
foreach(attempt 1 2)
    execute_process(COMMAND ${RUNNER} ${PROGRAM} ${ARGS}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output
        ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "" OR attempt EQUAL 2)
        break()
    endif()
    message(STATUS "${PROGRAM} ended at once with no output; starting it once more")
endforeach()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${result}")
endif()
# A program Wine ends for an unhandled fault (a stack overflow, a page fault) does not always end
# with a failing exit code.
if(output MATCHES "wine: Unhandled")
    message(FATAL_ERROR "${PROGRAM} met an unhandled fault")
endif()
if(output MATCHES "\\[  FAILED  \\]")
    message(FATAL_ERROR "${PROGRAM} reported failed tests")
endif()
# "0 tests" is what a filter matching no test any more leaves: nothing was checked.
if(NOT output MATCHES "\\[  PASSED  \\] [1-9][0-9]* test")
    message(FATAL_ERROR "${PROGRAM} ended without GoogleTest's summary of passed tests (or passed none)")
endif()
