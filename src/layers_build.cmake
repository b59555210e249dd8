# The build's side of the layers (the table: layers.cmake). Included by src/CMakeLists.txt, and
# by tests/architecture's broken trees, which are built the same way.
#
#   klv_layer_checks(root table)   one target per unit of the table (klv_layers_<unit>, in ALL)
#                                  that reads the unit's includes against the table
#                                  (check_layers.cmake) and fails the build on an offence, and
#                                  one that every source lies in a unit's folder
#   klv_layer_library(target layer)
#                                  a library of src/<layer>: its include view (PRIVATE), the
#                                  libraries of the layers it uses (PRIVATE, from the table),
#                                  its compile after its check
#   klv_unit_target(target unit)   any other target built from a unit's folder (a tool, a
#                                  stand-in): its include view and its compile after its check;
#                                  it links what it needs itself
#   klv_unit_view(target scope units...)
#                                  an include view of just those units, PRIVATE or INTERFACE
#   klv_unit_provides(target unit) what linking `target` gives: that unit's headers (or
#                                  "include", the public header); klv_layer_library sets it
#
# At the end of the configuration every target of a unit is checked to link only targets that
# give a unit it may include: a tool linking a layer's library, or a layer another's, fails
# the configuration, naming both and the rule.
# A view is a folder of the build (include-views/<target>/<scope>) with one link per unit, named by the
# unit's folder name, so that "provider/location.h" finds src/provider/location.h and no
# folder the table does not list is on the include path; "include" adds the public header's
# folder.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/windows_headers.cmake)
set(KLV_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)

# The name of the check target of `unit`.
function(klv_layer_check_target unit result)
    string(REPLACE "/" "_" name "klv_layers_${unit}")
    set(${result} ${name} PARENT_SCOPE)
endfunction()

function(klv_layer_checks root table)
    include(${table})
    set(state ${CMAKE_BINARY_DIR}/layers)
    file(MAKE_DIRECTORY ${state})
    # The Windows headers, listed once per configuration for every check.
    klv_windows_headers(headers)
    string(REPLACE ";" "\n" text "${headers}")
    set(windows ${state}/windows-headers.txt)
    if(EXISTS ${windows})
        file(READ ${windows} before)
    endif()
    if(NOT "${before}" STREQUAL "${text}\n")
        file(WRITE ${windows} "${text}\n")
    endif()
    set(check ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${table} -DWINDOWS_HEADERS=${windows})
    set(patterns *.h *.hpp *.c *.cc *.cpp *.inl)
    foreach(unit IN LISTS KLV_UNITS)
        list(TRANSFORM patterns PREPEND ${root}/${unit}/ OUTPUT_VARIABLE globs)
        file(GLOB files CONFIGURE_DEPENDS ${globs})
        klv_layer_check_target(${unit} name)
        set(stamp ${state}/${name}.checked)
        add_custom_command(OUTPUT ${stamp}
            COMMAND ${check} -DUNIT=${unit} -DSTAMP=${stamp} -P ${KLV_LAYER_CHECK_SCRIPT}
            DEPENDS ${files} ${table} ${KLV_LAYER_CHECK_SCRIPT} ${windows}
            COMMENT "Checking the includes of ${unit} against the layers"
            VERBATIM)
        add_custom_target(${name} ALL DEPENDS ${stamp})
    endforeach()
    set(globs "")
    foreach(folder IN LISTS KLV_UNIT_ROOTS)
        list(TRANSFORM patterns PREPEND ${root}/${folder}/ OUTPUT_VARIABLE more)
        list(APPEND globs ${more})
    endforeach()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
    set(stamp ${state}/klv_layers_tree.checked)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${check} -DTREE=ON -DSTAMP=${stamp} -P ${KLV_LAYER_CHECK_SCRIPT}
        DEPENDS ${files} ${table} ${KLV_LAYER_CHECK_SCRIPT}
        COMMENT "Checking that every source lies in a unit of the layers"
        VERBATIM)
    add_custom_target(klv_layers_tree ALL DEPENDS ${stamp})
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL klv_check_unit_links)
endfunction()

function(klv_unit_provides target unit)
    set_target_properties(${target} PROPERTIES KLV_PROVIDES ${unit})
endfunction()

# Every target of a unit links only targets that give what its unit may include.
function(klv_check_unit_links)
    get_property(targets GLOBAL PROPERTY KLV_UNIT_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(unit ${target} KLV_UNIT)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(links ${target} LINK_LIBRARIES)
        endif()
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(NOT TARGET "${link}")
                continue()
            endif()
            get_target_property(gives ${link} KLV_PROVIDES)
            if(gives AND NOT gives STREQUAL unit AND NOT gives IN_LIST KLV_USES_${unit})
                set(may ${KLV_USES_${unit}})
                list(TRANSFORM may REPLACE "^include$" "KLVDMI.h")
                list(TRANSFORM may REPLACE "^windows$" "Windows headers")
                string(REPLACE ";" ", " may "${may}")
                message(NOTICE "${target} (${unit}) links ${link}, which gives ${gives}: "
                               "${unit} may include only its own folder, ${may} "
                               "(src/layers.cmake)")
                message(SEND_ERROR "${target} links against the layers")
            endif()
        endforeach()
    endforeach()
endfunction()

function(klv_unit_view target scope)
    string(TOLOWER ${scope} kind)
    set(view ${CMAKE_BINARY_DIR}/include-views/${target}/${kind})
    file(MAKE_DIRECTORY ${view})
    file(GLOB stale LIST_DIRECTORIES true ${view}/*)
    foreach(link IN LISTS stale)
        file(REMOVE ${link})  # the link only, never what it points to
    endforeach()
    set(folders "")
    foreach(unit IN LISTS ARGN)
        if(unit STREQUAL "include")
            target_include_directories(${target} ${scope}
                                       $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
        elseif(NOT unit STREQUAL "windows")
            get_filename_component(folder ${unit} NAME)
            if(folder IN_LIST folders)
                message(FATAL_ERROR "${target}: two units named ${folder} in one view: ${ARGN}")
            endif()
            list(APPEND folders ${folder})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${unit} ${view}/${folder} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${view}>)
endfunction()

function(klv_unit_target target unit)
    if(NOT unit IN_LIST KLV_UNITS)
        message(FATAL_ERROR "${target}: ${unit} is no unit of src/layers.cmake")
    endif()
    klv_unit_view(${target} PRIVATE ${unit} ${KLV_USES_${unit}})
    set_target_properties(${target} PROPERTIES KLV_UNIT ${unit})
    set_property(GLOBAL APPEND PROPERTY KLV_UNIT_TARGETS ${target})
    klv_layer_check_target(${unit} check)
    add_dependencies(${target} ${check})
endfunction()

# The library that a layer's users link, by layer (set by klv_layer_library).
function(klv_layer_library target layer)
    set(unit src/${layer})
    klv_unit_target(${target} ${unit})
    klv_unit_provides(${target} ${unit})
    set_property(GLOBAL PROPERTY KLV_LIBRARY_OF_${layer} ${target})
    foreach(used IN LISTS KLV_USES_${unit})
        if(used MATCHES "^src/(.+)$")
            get_property(library GLOBAL PROPERTY KLV_LIBRARY_OF_${CMAKE_MATCH_1})
            if(library)
                target_link_libraries(${target} PRIVATE ${library})
            endif()
        endif()
    endforeach()
    target_link_libraries(${target} PRIVATE klv_options klv_library_options)
endfunction()
