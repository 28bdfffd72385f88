# Fails when git tracks a file the build makes from source: scene packs, JPEG pictures, Ogg
# sounds, DDS textures (any case of the extension). Outside a git checkout there is nothing to check.
#
#   cmake -DSOURCE_DIR=dir -P CheckTrackedContent.cmake
find_program(GIT git)
if(NOT GIT)
    message(STATUS "git is not installed: nothing to check")
    return()
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files RESULT_VARIABLE result OUTPUT_VARIABLE files
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(STATUS "${SOURCE_DIR} is not a git checkout: nothing to check")
    return()
endif()
string(REPLACE "\n" ";" files "${files}")
set(made "")
foreach(file ${files})
    string(TOLOWER "${file}" lower)
    if(lower MATCHES "\\.(sss|jpg|jpeg|ogg|dds)$")
        list(APPEND made ${file})
    endif()
endforeach()
if(made)
    list(JOIN made "\n  " listing)
    message(FATAL_ERROR "git tracks files the build makes from source:\n  ${listing}")
endif()
list(LENGTH files count)
message(STATUS "none of the ${count} tracked files is made content")
