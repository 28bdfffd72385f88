# The shipped effect library: effect documents, generator scripts and the water shader of
# resources/effects, listed in resources/effects/Effects.rc as RCDATA named after the files.
#
#   ${MARIVELO_EFFECT_FILES}         every file the resource script names
#   marivelo_carry_effects(target)   compiles the library into target (the renderer's own .rc
#                                    includes resources/effects/Effects.rc instead)
set(MARIVELO_EFFECTS_RC ${CMAKE_SOURCE_DIR}/resources/effects/Effects.rc)
file(STRINGS ${MARIVELO_EFFECTS_RC} effect_lines REGEX "RCDATA")
set(MARIVELO_EFFECT_FILES "")
foreach(line IN LISTS effect_lines)
    if(line MATCHES "\"(resources/effects/[^\"]+)\"")
        list(APPEND MARIVELO_EFFECT_FILES ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1})
    endif()
endforeach()
# A change of the list reconfigures, so a new file reaches the dependencies.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARIVELO_EFFECTS_RC})

function(marivelo_carry_effects target)
    target_sources(${target} PRIVATE ${MARIVELO_EFFECTS_RC})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    set_source_files_properties(${MARIVELO_EFFECTS_RC} PROPERTIES OBJECT_DEPENDS "${MARIVELO_EFFECT_FILES}")
endfunction()
