# Third-party libraries, built for i686 mingw by tools/setup.sh into its cache and found through
# CMAKE_PREFIX_PATH; header-only libraries come from Debian's -dev packages.

find_package(Protobuf CONFIG REQUIRED)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)   # the build machine's, same version as the library
find_package(Ogg CONFIG REQUIRED)
find_package(Vorbis CONFIG REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(meshoptimizer CONFIG REQUIRED)

find_library(LUAJIT_LIBRARY NAMES luajit REQUIRED)
find_path(LUAJIT_INCLUDE_DIR NAMES lua.h PATH_SUFFIXES luajit-2.1 REQUIRED)
add_library(LuaJIT::LuaJIT STATIC IMPORTED)
set_target_properties(LuaJIT::LuaJIT PROPERTIES IMPORTED_LOCATION "${LUAJIT_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LUAJIT_INCLUDE_DIR}")

find_library(TINYXML_LIBRARY NAMES tinyxml REQUIRED)
find_path(TINYXML_INCLUDE_DIR NAMES tinyxml.h REQUIRED)
add_library(TinyXML::TinyXML STATIC IMPORTED)
set_target_properties(TinyXML::TinyXML PROPERTIES IMPORTED_LOCATION "${TINYXML_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TINYXML_INCLUDE_DIR}" INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)

# Boost and nlohmann JSON are platform-neutral headers. Only their own folders are shown to the
# cross compiler, never the build machine's whole include folder.
set(MARIVELO_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${MARIVELO_HEADER_ONLY_DIR})
foreach(dir boost nlohmann)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/setup.sh")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${MARIVELO_HEADER_ONLY_DIR}/${dir} SYMBOLIC)
endforeach()
add_library(HeaderOnly INTERFACE)
target_include_directories(HeaderOnly SYSTEM INTERFACE ${MARIVELO_HEADER_ONLY_DIR})
target_compile_definitions(HeaderOnly INTERFACE BOOST_ALL_NO_LIB)

# Crash reports and usage analytics: the mail over curl (Schannel), the hits over WinINet, the
# session id from the system's generator, the user agent from urlmon; DbgHelp is loaded at run time.
add_library(DiagnosticsPlatform INTERFACE)
target_link_libraries(DiagnosticsPlatform INTERFACE CURL::libcurl wininet crypt32 bcrypt urlmon)
