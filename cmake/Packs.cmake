# The scene packs the renderer carries, made at build time by tools/packgen from seeded source:
# "MARIVELO.SSS" (the boat, the sea and its floor) and the islands "UWGALLEON.SSS", "UWTOWERS.SSS"
# and "DEVORE.SSS", each with its JPEG textures embedded. One command per pack, so they are made
# in parallel; each pack is checked against its rules before it is written.
#
# packgen is a build-machine program (cmake/ContentKit.cmake): its scene-pack classes come from
# the build machine's protoc and link the native libprotobuf, never the cross prefix's.
#
#   ${MARIVELO_PACK_DIR}     where the packs and Packs.rc are made
#   ${MARIVELO_PACKS_RC}     the resource script naming every pack, for a program's own .rc to
#                            #include (see marivelo_carry_packs)
#   ${MARIVELO_PACK_FILES}   the packs, full paths
#   marivelo_carry_packs(target rc)  makes target's resource script rc depend on the packs and
#                            finds Packs.rc for its #include
execute_process(COMMAND ${MARIVELO_PKG_CONFIG} --cflags --libs protobuf
    OUTPUT_VARIABLE MARIVELO_PROTOBUF_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE protobuf_result)
if(NOT protobuf_result EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no native protobuf (package libprotobuf-dev)")
endif()
separate_arguments(MARIVELO_PROTOBUF_FLAGS UNIX_COMMAND "${MARIVELO_PROTOBUF_FLAGS}")

set(packgen_dir ${CMAKE_SOURCE_DIR}/tools/packgen)
set(packgen_proto ${CMAKE_BINARY_DIR}/tools/packgen-proto)
file(MAKE_DIRECTORY ${packgen_proto})
add_custom_command(OUTPUT ${packgen_proto}/Scene.pb.cc ${packgen_proto}/Scene.pb.h
    COMMAND ${PROTOC_EXECUTABLE} --cpp_out=${packgen_proto} -I${CMAKE_SOURCE_DIR}/src/Scene
        ${CMAKE_SOURCE_DIR}/src/Scene/Scene.proto
    DEPENDS ${CMAKE_SOURCE_DIR}/src/Scene/Scene.proto
    COMMENT "Generating the native scene-pack classes for packgen" VERBATIM)

set(packgen_sources ${packgen_dir}/packgen.cpp ${packgen_dir}/PackBuilder.cpp ${packgen_dir}/PackRules.cpp
    ${packgen_dir}/Geometry.cpp ${packgen_dir}/Textures.cpp ${packgen_dir}/Scenery.cpp ${packgen_dir}/MainPack.cpp
    ${packgen_dir}/IslandPacks.cpp)
set(packgen_headers ${packgen_dir}/Packs.h ${packgen_dir}/PackBuilder.h ${packgen_dir}/Geometry.h
    ${packgen_dir}/Textures.h ${packgen_dir}/Scenery.h)
marivelo_native_tool(packgen SOURCES ${packgen_sources} ${packgen_proto}/Scene.pb.cc
    DEPENDS ${packgen_headers} ${packgen_proto}/Scene.pb.h
    FLAGS -I${packgen_proto} -I${packgen_dir} ${MARIVELO_PROTOBUF_FLAGS} -pthread)

set(MARIVELO_PACK_DIR ${CMAKE_BINARY_DIR}/packs)
file(MAKE_DIRECTORY ${MARIVELO_PACK_DIR})
set(MARIVELO_PACK_FILES "")
set(pack_rc "// The scene packs, found by name through FindResource (names match regardless of case).\n")
add_custom_target(Packs ALL)
foreach(entry main:MARIVELO.SSS galleon:UWGALLEON.SSS towers:UWTOWERS.SSS cove:DEVORE.SSS)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 key)
    list(GET entry 1 name)
    set(out ${MARIVELO_PACK_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${MARIVELO_TOOL_PACKGEN} --pack ${key} --out ${out}
        DEPENDS ${MARIVELO_TOOL_PACKGEN}
        COMMENT "Making the scene pack ${name}" VERBATIM)
    add_custom_target(Pack-${name} DEPENDS ${out})
    add_dependencies(Packs Pack-${name})
    list(APPEND MARIVELO_PACK_FILES ${out})
    string(APPEND pack_rc "${name} RCDATA \"${out}\"\n")
endforeach()
set(MARIVELO_PACKS_RC ${MARIVELO_PACK_DIR}/Packs.rc)
file(CONFIGURE OUTPUT ${MARIVELO_PACKS_RC} CONTENT "${pack_rc}")

function(marivelo_carry_packs target rc)
    target_include_directories(${target} PRIVATE ${MARIVELO_PACK_DIR})
    get_source_file_property(depends ${rc} OBJECT_DEPENDS)
    if(NOT depends)
        set(depends "")
    endif()
    list(APPEND depends ${MARIVELO_PACK_FILES} ${MARIVELO_PACKS_RC})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${depends}")
    add_dependencies(${target} Packs)
endfunction()

# Compiles the packs into target through its own copy of Packs.rc (a test program's resources).
function(marivelo_carry_pack_resources target)
    target_sources(${target} PRIVATE ${MARIVELO_PACKS_RC})
    set_source_files_properties(${MARIVELO_PACKS_RC} PROPERTIES OBJECT_DEPENDS "${MARIVELO_PACK_FILES}")
    add_dependencies(${target} Packs)
endfunction()
