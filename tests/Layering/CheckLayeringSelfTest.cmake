# The layering check run over a small tree that breaks each rule: it must fail and name every
# chain, including one that passes through a cycle, a private header and a header nobody owns.
#   cmake -P tests/Layering/CheckLayeringSelfTest.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
    COMMAND ${CMAKE_COMMAND} -DTOP=${CMAKE_CURRENT_LIST_DIR}/BrokenTree -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(expected
    "src/Utils/Mid.cpp -> include/Engine/Mid.h -> include/Engine/Base.h -> include/Engine/Low.h: src/Utils may not reach Graphics/Device"
    "src/Graphics/Effects/Fx.cpp -> src/Graphics/Effects/Private.h -> src/Graphics/Materials/Surface.h: src/Graphics/Effects may not reach Graphics/Materials"
    "src/Utils/Loose.cpp -> include/Engine/Stray.h: no subsystem is known for include/Engine/Stray.h")
if(result EQUAL 0)
    message(FATAL_ERROR "The check passed a tree that breaks the layering:\n${output}")
endif()
foreach(line IN LISTS expected)
    string(FIND "${output}" "Layering: ${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The check did not name\n  ${line}\nIt said:\n${output}")
    endif()
endforeach()
message(STATUS "The layering check names every broken chain")
