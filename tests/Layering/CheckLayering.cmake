# Keeps the engine's layers apart: follows every include of the files under the checked folders,
# through the public headers and the private ones, and fails naming each chain that reaches a
# subsystem the folder stands below.
#   cmake -DTOP=<checkout> -P tests/Layering/CheckLayering.cmake
#
# A file's subsystem is its folder under src/ (src/Graphics/<X> counts as Graphics/<X>, deeper
# folders as their subsystem). A public header include/Engine/<Name>.h belongs to the subsystem of
# src/**/<Name>.cpp; the headers that have no such file are named in c_headerOwners below. A
# header reached from a checked folder with neither is an error too: its place must be told.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED TOP)
    set(TOP "${CMAKE_CURRENT_LIST_DIR}/../..")
endif()
get_filename_component(TOP "${TOP}" ABSOLUTE)

# Checked folder, then the subsystems its files may reach.
set(c_rules
    "src/Utils=Utils"
    "src/Graphics/Effects=Utils,Graphics/Device,Graphics/Storage,Graphics/Textures,Graphics/Text,Graphics/Effects")

# Public headers without an implementation file of their name, and generated headers.
set(c_headerOwners
    "include/Engine/DeviceGuards.h=Graphics/Device"
    "include/Engine/SimpleMesh.h=Graphics/Device"
    "include/Engine/LifetimeToken.h=Utils"
    "include/Engine/LineBreaks.h=Utils"
    "include/Engine/NameMatching.h=Utils"
    "include/Engine/ReadAheadList.h=Utils"
    "include/Engine/RefCounter.h=Utils"
    "include/Engine/Singleton.h=Utils"
    "include/Engine/ObjectModifier.h=Scene"
    "include/Engine/RenderQueueObject.h=Scene"
    "Scene.pb.h=Scene")

foreach(entry IN LISTS c_headerOwners)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    string(MAKE_C_IDENTIFIER "${key}" id)
    set(owner_${id} "${value}")
endforeach()

file(GLOB_RECURSE g_sources RELATIVE "${TOP}" "${TOP}/src/*.cpp")

# The subsystem of a file relative to TOP, or "" when it cannot be told.
function(owner_of path out)
    string(MAKE_C_IDENTIFIER "${path}" id)
    if(DEFINED owner_${id})
        set(${out} "${owner_${id}}" PARENT_SCOPE)
        return()
    endif()
    set(result "")
    if(path MATCHES "^src/Graphics/([^/]+)/")
        set(result "Graphics/${CMAKE_MATCH_1}")
    elseif(path MATCHES "^src/([^/]+)/")
        set(result "${CMAKE_MATCH_1}")
    elseif(path MATCHES "^include/Engine/([^/]+)\\.h$")
        set(name "${CMAKE_MATCH_1}")
        foreach(source IN LISTS g_sources)
            if(source MATCHES "/${name}\\.cpp$")
                owner_of("${source}" result)
                break()
            endif()
        endforeach()
    endif()
    set(owner_${id} "${result}" PARENT_SCOPE)
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The project files a file includes, relative to TOP; a name the project does not hold (system
# and third-party headers) is left out unless c_headerOwners names it.
function(includes_of path out)
    string(MAKE_C_IDENTIFIER "${path}" id)
    if(DEFINED includes_${id})
        set(${out} "${includes_${id}}" PARENT_SCOPE)
        return()
    endif()
    get_filename_component(dir "${path}" DIRECTORY)
    file(STRINGS "${TOP}/${path}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    set(result "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)")
            continue()
        endif()
        set(name "${CMAKE_MATCH_2}")
        set(candidates "include/${name}" "src/${name}")
        if(CMAKE_MATCH_1 STREQUAL "\"")
            list(PREPEND candidates "${dir}/${name}")
        endif()
        set(found "")
        foreach(candidate IN LISTS candidates)
            if(EXISTS "${TOP}/${candidate}" AND NOT IS_DIRECTORY "${TOP}/${candidate}")
                cmake_path(NORMAL_PATH candidate OUTPUT_VARIABLE found)
                break()
            endif()
        endforeach()
        string(MAKE_C_IDENTIFIER "${name}" nameId)
        if(found STREQUAL "" AND DEFINED owner_${nameId})
            set(found "${name}")
        endif()
        if(NOT found STREQUAL "")
            list(APPEND result "${found}")
        endif()
    endforeach()
    set(includes_${id} "${result}" PARENT_SCOPE)
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(g_violations "")
foreach(rule IN LISTS c_rules)
    string(REPLACE "=" ";" pair "${rule}")
    list(GET pair 0 folder)
    list(GET pair 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    file(GLOB_RECURSE roots RELATIVE "${TOP}" "${TOP}/${folder}/*.cpp" "${TOP}/${folder}/*.h")
    list(SORT roots)
    foreach(root IN LISTS roots)
        # Breadth first from the root, each file once; a file outside the allowed subsystems ends
        # its branch and is reported with the chain that led to it.
        set(queue "${root}")
        set(seen "${root}")
        string(MAKE_C_IDENTIFIER "${root}" rootId)
        set(chain_${rootId} "${root}")
        while(queue)
            list(POP_FRONT queue current)
            string(MAKE_C_IDENTIFIER "${current}" currentId)
            includes_of("${current}" children)
            foreach(child IN LISTS children)
                if(child IN_LIST seen)
                    continue()
                endif()
                list(APPEND seen "${child}")
                string(MAKE_C_IDENTIFIER "${child}" childId)
                set(chain_${childId} "${chain_${currentId}} -> ${child}")
                owner_of("${child}" owner)
                if(owner STREQUAL "")
                    list(APPEND g_violations
                        "${chain_${childId}}: no subsystem is known for ${child} (name it in c_headerOwners of tests/Layering/CheckLayering.cmake)")
                elseif(NOT owner IN_LIST allowed)
                    list(APPEND g_violations "${chain_${childId}}: ${folder} may not reach ${owner}")
                else()
                    list(APPEND queue "${child}")
                endif()
            endforeach()
        endwhile()
    endforeach()
endforeach()

if(g_violations)
    foreach(violation IN LISTS g_violations)
        message(NOTICE "Layering: ${violation}")
    endforeach()
    list(LENGTH g_violations count)
    message(FATAL_ERROR "Layering: ${count} include chains cross a layer")
endif()
message(STATUS "Layering: the checked folders reach only the layers below them")
