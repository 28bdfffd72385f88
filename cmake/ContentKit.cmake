# The content kit (tools/contentkit): what the build-machine generators of packs, textures and
# sounds share (seeded random numbers, noise, the JPEG writer), and how such a generator is built
# and checked.
#
# The generators are build-machine programs like fntgen: compiled with the native compiler,
# never the cross prefix's headers or libraries. Their flags keep the output the same bytes from
# build to build: no fused multiply-add contraction, no -march or fast-math.
#
#   marivelo_native_tool(NAME SOURCES src... [DEPENDS file...] [FLAGS flag...])
#       builds ${CMAKE_BINARY_DIR}/tools/NAME/NAME from the sources and the kit, and sets
#       MARIVELO_TOOL_NAME (upper case) in the caller's scope to the program's path. FLAGS go to
#       the compile and link line (include folders, pkg-config output); DEPENDS lists headers
#       and other inputs whose change rebuilds it.
#   marivelo_regenerate_test(NAME COMMAND tool args... REFERENCE dir FILES name...)
#       a ctest that runs the command again with every "@SCRATCH@" in its arguments replaced by
#       a scratch folder, then compares each of FILES there with the one in REFERENCE byte for
#       byte, naming the first difference (cmake/CompareRegenerated.cmake).
find_program(MARIVELO_HOST_CXX NAMES c++ g++ REQUIRED)
find_program(MARIVELO_HOST_AR NAMES ar REQUIRED)
find_program(MARIVELO_PKG_CONFIG NAMES pkg-config REQUIRED)

execute_process(COMMAND ${MARIVELO_PKG_CONFIG} --cflags --libs libjpeg
    OUTPUT_VARIABLE MARIVELO_JPEG_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE jpeg_result)
if(NOT jpeg_result EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no native libjpeg (package libjpeg62-turbo-dev)")
endif()
separate_arguments(MARIVELO_JPEG_FLAGS UNIX_COMMAND "${MARIVELO_JPEG_FLAGS}")

set(MARIVELO_CONTENTKIT_DIR ${CMAKE_SOURCE_DIR}/tools/contentkit)
set(MARIVELO_NATIVE_CXXFLAGS -std=c++17 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra -Wshadow -Werror)
set(contentkit_build ${CMAKE_BINARY_DIR}/tools/contentkit)
set(MARIVELO_CONTENTKIT_LIB ${contentkit_build}/libcontentkit.a)
file(MAKE_DIRECTORY ${contentkit_build})

set(contentkit_headers ${MARIVELO_CONTENTKIT_DIR}/Random.h ${MARIVELO_CONTENTKIT_DIR}/Noise.h
    ${MARIVELO_CONTENTKIT_DIR}/JpegWriter.h)
set(contentkit_objects "")
foreach(unit Random Noise JpegWriter)
    set(object ${contentkit_build}/${unit}.o)
    add_custom_command(OUTPUT ${object}
        COMMAND ${MARIVELO_HOST_CXX} ${MARIVELO_NATIVE_CXXFLAGS} -c ${MARIVELO_CONTENTKIT_DIR}/${unit}.cpp
            -o ${object}
        DEPENDS ${MARIVELO_CONTENTKIT_DIR}/${unit}.cpp ${contentkit_headers}
        COMMENT "Compiling the native content kit: ${unit}" VERBATIM)
    list(APPEND contentkit_objects ${object})
endforeach()
add_custom_command(OUTPUT ${MARIVELO_CONTENTKIT_LIB}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${MARIVELO_CONTENTKIT_LIB}
    COMMAND ${MARIVELO_HOST_AR} qcs ${MARIVELO_CONTENTKIT_LIB} ${contentkit_objects}
    DEPENDS ${contentkit_objects}
    COMMENT "Archiving the native content kit" VERBATIM)
# The archive's rule lives in this folder; the target makes it known to the tools of others.
add_custom_target(ContentKit DEPENDS ${MARIVELO_CONTENTKIT_LIB})

function(marivelo_native_tool name)
    cmake_parse_arguments(PARSE_ARGV 1 tool "" "" "SOURCES;DEPENDS;FLAGS")
    if(NOT tool_SOURCES)
        message(FATAL_ERROR "marivelo_native_tool(${name}): no SOURCES")
    endif()
    set(dir ${CMAKE_BINARY_DIR}/tools/${name})
    set(program ${dir}/${name})
    file(MAKE_DIRECTORY ${dir}/objects)
    # Libraries and their folders go to the link only.
    set(compile_flags "")
    foreach(flag IN LISTS tool_FLAGS)
        if(NOT flag MATCHES "^-[lL]" AND NOT flag MATCHES "\\.a$")
            list(APPEND compile_flags ${flag})
        endif()
    endforeach()
    # One object a source, so that ninja compiles them side by side; a source of the same file
    # name in two folders gets its folder's name in front.
    set(objects "")
    foreach(source IN LISTS tool_SOURCES)
        get_filename_component(base ${source} NAME_WE)
        get_filename_component(folder ${source} DIRECTORY)
        get_filename_component(folder ${folder} NAME)
        set(object ${dir}/objects/${folder}-${base}.o)
        add_custom_command(OUTPUT ${object}
            COMMAND ${MARIVELO_HOST_CXX} ${MARIVELO_NATIVE_CXXFLAGS} -I${MARIVELO_CONTENTKIT_DIR} ${compile_flags}
                -c ${source} -o ${object}
            DEPENDS ${source} ${tool_DEPENDS} ${contentkit_headers}
            COMMENT "Compiling the native tool ${name}: ${base}" VERBATIM)
        list(APPEND objects ${object})
    endforeach()
    add_custom_command(OUTPUT ${program}
        COMMAND ${MARIVELO_HOST_CXX} ${objects} -o ${program} ${MARIVELO_CONTENTKIT_LIB} ${tool_FLAGS}
            ${MARIVELO_JPEG_FLAGS}
        DEPENDS ${objects} ContentKit ${MARIVELO_CONTENTKIT_LIB}
        COMMENT "Linking the native tool ${name}" VERBATIM)
    string(TOUPPER ${name} upper)
    set(MARIVELO_TOOL_${upper} ${program} PARENT_SCOPE)
endfunction()

function(marivelo_regenerate_test name)
    cmake_parse_arguments(PARSE_ARGV 1 regen "" "REFERENCE" "COMMAND;FILES")
    if(NOT regen_COMMAND OR NOT regen_REFERENCE OR NOT regen_FILES)
        message(FATAL_ERROR "marivelo_regenerate_test(${name}) needs COMMAND, REFERENCE and FILES")
    endif()
    # Lists travel to the script with "|" between items (a ";" would split the -D argument).
    string(REPLACE ";" "|" command_text "${regen_COMMAND}")
    string(REPLACE ";" "|" files_text "${regen_FILES}")
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} "-DREGEN_COMMAND=${command_text}" "-DREGEN_REFERENCE=${regen_REFERENCE}"
            "-DREGEN_FILES=${files_text}" "-DREGEN_SCRATCH=${CMAKE_BINARY_DIR}/regenerate/${name}"
            -P ${CMAKE_SOURCE_DIR}/cmake/CompareRegenerated.cmake)
endfunction()
