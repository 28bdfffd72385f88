# Run as a script at every build: writes the checkout's commit hash (or "unknown" outside a git
# checkout) to OUT, touching the file only when the text changes so that nothing rebuilds
# needlessly.
#   cmake -DSOURCE_DIR=... -DOUT=... -P BuildHash.cmake
find_program(GIT_EXECUTABLE git)
set(hash unknown)
if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
        OUTPUT_VARIABLE git_hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND git_hash MATCHES "^[0-9a-f]+$")
        set(hash ${git_hash})
    endif()
endif()
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL hash)
    file(WRITE ${OUT} "${hash}")
endif()
