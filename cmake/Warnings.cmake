# Every warning on for the project's own targets; third-party code keeps its own flags.
option(MARIVELO_WERROR "Treat warnings as errors" ON)

function(marivelo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2 -Wundef
        -Wcast-qual -Wnon-virtual-dtor -Woverloaded-virtual)
    if(MARIVELO_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
