# The renderer's sounds, music, file-name textures and product control files.
#
# The sounds and textures are made at build time from seeded sources by two build-machine tools
# on the content kit (cmake/ContentKit.cmake): tools/soundgen (Ogg Vorbis, one command per sound)
# and tools/texgen (JPEG, one command per texture), so ninja runs them side by side and a no-op
# build runs neither. The control files are committed text (resources/*Tuning.txt).
#
#   ${MARIVELO_MEDIA_DIR}          the made files: <id>.ogg and the textures under their names
#   ${MARIVELO_MEDIA_RC}           the renderer's media resource script (#included by
#                                  app/res/Marivelo.rc; add ${MARIVELO_MEDIA_DIR} to the RC
#                                  include folders)
#   ${MARIVELO_LAUNCHER_MEDIA_RC}  the launcher's (its preview picture)
#   ${MARIVELO_MEDIA_FILES}        every file the scripts name, for OBJECT_DEPENDS
#   marivelo_carry_media(target rc) makes the target's resource script rc depend on the media
#   ${MARIVELO_TOOL_SOUNDGEN}, ${MARIVELO_TOOL_TEXGEN}  the tools (target SoundGen builds soundgen)
execute_process(COMMAND ${MARIVELO_PKG_CONFIG} --cflags --libs vorbisenc vorbis ogg
    OUTPUT_VARIABLE vorbis_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vorbis_result)
if(NOT vorbis_result EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no native vorbisenc (package libvorbis-dev)")
endif()
separate_arguments(vorbis_flags UNIX_COMMAND "${vorbis_flags}")
execute_process(COMMAND ${MARIVELO_PKG_CONFIG} --cflags --libs freetype2
    OUTPUT_VARIABLE texgen_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(texgen_flags UNIX_COMMAND "${texgen_flags}")

set(soundgen_dir ${CMAKE_SOURCE_DIR}/tools/soundgen)
marivelo_native_tool(soundgen
    SOURCES ${soundgen_dir}/soundgen.cpp ${soundgen_dir}/SoundSynth.cpp ${soundgen_dir}/ContentSounds.cpp
    DEPENDS ${soundgen_dir}/SoundSynth.h ${soundgen_dir}/ContentSounds.h
    FLAGS -I${soundgen_dir} ${vorbis_flags})
add_custom_target(SoundGen DEPENDS ${MARIVELO_TOOL_SOUNDGEN})

set(texgen_dir ${CMAKE_SOURCE_DIR}/tools/texgen)
marivelo_native_tool(texgen
    SOURCES ${texgen_dir}/texgen.cpp ${texgen_dir}/TextureRecipes.cpp
    DEPENDS ${texgen_dir}/TextureRecipes.h
    FLAGS -I${texgen_dir} ${texgen_flags})

# The logo's lettering.
get_filename_component(dejavu_dir ${MARIVELO_DEJAVU_SANS} DIRECTORY)
set(MARIVELO_LOGO_FONT ${dejavu_dir}/DejaVuSans-Bold.ttf CACHE FILEPATH "DejaVu Sans Bold (package fonts-dejavu-core)")
if(NOT EXISTS ${MARIVELO_LOGO_FONT})
    message(FATAL_ERROR "${MARIVELO_LOGO_FONT} is missing (package fonts-dejavu-core)")
endif()

set(MARIVELO_MEDIA_DIR ${CMAKE_BINARY_DIR}/media)
file(MAKE_DIRECTORY ${MARIVELO_MEDIA_DIR})
set(MARIVELO_MEDIA_SOUNDS 200 201 217 219 220 223 224 225 226 227 228 229 230 231)
set(MARIVELO_MEDIA_TEXTURES PLANKTON.JPG PLANKTON_ALPHA.JPG PLANKTON_RGB.JPG BUBBLE.JPG BUBBLE2.JPG SPLASH.JPG
    VOLCANO_ALPHA.JPG VOLCANO_RGB.JPG SPOT_FX.JPG PROJ.JPG LOGO.JPG PREVIEW.JPG)
set(MARIVELO_MEDIA_CONTROL_FILES 213 CoveTuning.txt 214 GalleonTuning.txt 215 TowersTuning.txt 216 MariveloTuning.txt)

set(made_files "")
foreach(id ${MARIVELO_MEDIA_SOUNDS})
    set(out ${MARIVELO_MEDIA_DIR}/${id}.ogg)
    add_custom_command(OUTPUT ${out}
        COMMAND ${MARIVELO_TOOL_SOUNDGEN} --sound ${id} ${out}
        DEPENDS ${MARIVELO_TOOL_SOUNDGEN}
        COMMENT "Making sound ${id}" VERBATIM)
    list(APPEND made_files ${out})
endforeach()
foreach(name ${MARIVELO_MEDIA_TEXTURES})
    set(out ${MARIVELO_MEDIA_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${MARIVELO_TOOL_TEXGEN} --texture ${name} ${out} --font ${MARIVELO_LOGO_FONT}
        DEPENDS ${MARIVELO_TOOL_TEXGEN}
        COMMENT "Drawing texture ${name}" VERBATIM)
    list(APPEND made_files ${out})
endforeach()
add_custom_target(Media ALL DEPENDS ${made_files})

# Sounds and the two numbered pictures by number, the textures by the file names the product
# asks for (resource names ignore case: one entry serves "Plankton.jpg" and "plankton.jpg").
set(rc "// The renderer's media, made by cmake/Media.cmake.\n")
foreach(id ${MARIVELO_MEDIA_SOUNDS})
    string(APPEND rc "${id} RCDATA \"${MARIVELO_MEDIA_DIR}/${id}.ogg\"\n")
endforeach()
set(control_files ${MARIVELO_MEDIA_CONTROL_FILES})
set(control_paths "")
while(control_files)
    list(POP_FRONT control_files id name)
    string(APPEND rc "${id} CONTROLFILE \"${CMAKE_SOURCE_DIR}/resources/${name}\"\n")
    list(APPEND control_paths ${CMAKE_SOURCE_DIR}/resources/${name})
endwhile()
string(APPEND rc "103 RCDATA \"${MARIVELO_MEDIA_DIR}/LOGO.JPG\"\n209 RCDATA \"${MARIVELO_MEDIA_DIR}/PROJ.JPG\"\n")
foreach(name ${MARIVELO_MEDIA_TEXTURES})
    if(NOT name MATCHES "^(LOGO|PROJ|PREVIEW)\\.JPG$")
        string(APPEND rc "${name} RCDATA \"${MARIVELO_MEDIA_DIR}/${name}\"\n")
    endif()
endforeach()
set(MARIVELO_MEDIA_RC ${MARIVELO_MEDIA_DIR}/Media.rc)
file(CONFIGURE OUTPUT ${MARIVELO_MEDIA_RC} CONTENT "${rc}")
set(MARIVELO_LAUNCHER_MEDIA_RC ${MARIVELO_MEDIA_DIR}/LauncherMedia.rc)
file(CONFIGURE OUTPUT ${MARIVELO_LAUNCHER_MEDIA_RC} CONTENT
"// The launcher's media, made by cmake/Media.cmake: the preview picture of the screensaver dialog.
150 JPEGFILE \"${MARIVELO_MEDIA_DIR}/PREVIEW.JPG\"
")
set(MARIVELO_MEDIA_FILES ${made_files} ${control_paths} ${MARIVELO_MEDIA_RC} ${MARIVELO_LAUNCHER_MEDIA_RC})

function(marivelo_carry_media target rc)
    get_source_file_property(depends ${rc} OBJECT_DEPENDS)
    if(NOT depends)
        set(depends "")
    endif()
    list(APPEND depends ${MARIVELO_MEDIA_FILES})
    set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${depends}")
    target_include_directories(${target} PRIVATE ${MARIVELO_MEDIA_DIR})
    add_dependencies(${target} Media)
endfunction()
