# The bitmap fonts the programs carry, made at build time by tools/fntgen from DejaVu Sans.
#
# fntgen is a build-machine program: it is compiled with the native compiler (the project's own
# compilers make Windows programs) against the native FreeType, then run for each font.
#
#   marivelo_font(NAME args...)      makes ${MARIVELO_FONT_DIR}/NAME; args go to fntgen after
#                                    --out (see tools/fntgen/fntgen.cpp)
#   marivelo_carry_fonts(target)     compiles the carried fonts into target as RCDATA resources
#   ${MARIVELO_FONTS_RC}             the resource script of the carried fonts, for a program's
#                                    own .rc to #include (add ${MARIVELO_FONT_DIR} to its RC
#                                    include folders and depend on the target Fonts)
find_program(MARIVELO_HOST_CXX NAMES c++ g++ REQUIRED)
find_program(MARIVELO_PKG_CONFIG NAMES pkg-config REQUIRED)
execute_process(COMMAND ${MARIVELO_PKG_CONFIG} --cflags --libs freetype2
    OUTPUT_VARIABLE MARIVELO_FREETYPE_FLAGS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE freetype_result)
if(NOT freetype_result EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no native freetype2 (package libfreetype-dev)")
endif()
separate_arguments(MARIVELO_FREETYPE_FLAGS UNIX_COMMAND "${MARIVELO_FREETYPE_FLAGS}")

set(MARIVELO_DEJAVU_SANS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH
    "DejaVu Sans (package fonts-dejavu-core)")
if(NOT EXISTS ${MARIVELO_DEJAVU_SANS})
    message(FATAL_ERROR "${MARIVELO_DEJAVU_SANS} is missing (package fonts-dejavu-core)")
endif()

set(MARIVELO_FNTGEN ${CMAKE_BINARY_DIR}/tools/fntgen/fntgen)
set(MARIVELO_FNTGEN_SOURCE ${CMAKE_SOURCE_DIR}/tools/fntgen/fntgen.cpp)
set(MARIVELO_FONT_DIR ${CMAKE_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools/fntgen ${MARIVELO_FONT_DIR})

add_custom_command(OUTPUT ${MARIVELO_FNTGEN}
    COMMAND ${MARIVELO_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Wshadow -Werror ${MARIVELO_FNTGEN_SOURCE}
        -o ${MARIVELO_FNTGEN} ${MARIVELO_FREETYPE_FLAGS}
    DEPENDS ${MARIVELO_FNTGEN_SOURCE}
    COMMENT "Building the native font tool fntgen" VERBATIM)

add_custom_target(Fonts ALL)
set_property(GLOBAL PROPERTY MARIVELO_FONT_FILES "")

function(marivelo_font name)
    set(out ${MARIVELO_FONT_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${MARIVELO_FNTGEN} --out ${out} ${ARGN}
        DEPENDS ${MARIVELO_FNTGEN}
        COMMENT "Making the bitmap font ${name}" VERBATIM)
    add_custom_target(Font-${name} DEPENDS ${out})
    add_dependencies(Fonts Font-${name})
    set_property(GLOBAL APPEND PROPERTY MARIVELO_FONT_FILES ${out})
endfunction()

# DejaVu Sans at 36 pixels: a space advance of 11 and 42 pixels of line spacing, set to 43 so
# that lines keep a pixel between them; the 159 glyphs fill less than half of 512 x 512.
set(carried_font_args --font ${MARIVELO_DEJAVU_SANS} --size 36 --line-height 43 --texture 512x512
    --chars 0x20-0x7E,0xC0-0xFF)
marivelo_font(NEWFONT.FNT ${carried_font_args} --codepage 1252)
marivelo_font(RUSFONT.FNT ${carried_font_args} --codepage 1251)

set(MARIVELO_FONTS_RC ${MARIVELO_FONT_DIR}/Fonts.rc)
file(CONFIGURE OUTPUT ${MARIVELO_FONTS_RC} CONTENT
"// The carried bitmap fonts, found by name through FindResource (names match regardless of case).
NEWFONT.FNT RCDATA \"${MARIVELO_FONT_DIR}/NEWFONT.FNT\"
RUSFONT.FNT RCDATA \"${MARIVELO_FONT_DIR}/RUSFONT.FNT\"
")

function(marivelo_carry_fonts target)
    get_property(files GLOBAL PROPERTY MARIVELO_FONT_FILES)
    target_sources(${target} PRIVATE ${MARIVELO_FONTS_RC})
    set_source_files_properties(${MARIVELO_FONTS_RC} PROPERTIES OBJECT_DEPENDS "${files}")
    add_dependencies(${target} Fonts)
endfunction()
