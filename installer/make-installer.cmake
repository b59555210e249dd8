# Makes the Windows installer from the files CPack staged for the ZIP of the win32 build (a
# folder per component) and, when the win64 build is built, from that build's install: lists
# them for installer/KLVDMI.nsi, runs makensis, and hands the installer back to CPack, which
# copies it into the package folder beside the ZIP.
#
# Run by CPack's External generator; cmake/install.cmake sets the CPACK_KLV_* variables.
# CPACK_KLV_WIN64_BUILD names the win64 build; when it has no install rules (not configured),
# the installer holds the x86 files only and a warning says so.

# Lists the files under STAGE as NSIS macro lines, "!insertmacro ${ACTION} folder name source",
# into the variables <PREFIX>_<part>_<kind>: part SHARED, X86 or X64 (bin/<arch> and lib/<arch>),
# kind RUNTIME or DEVELOPMENT (the header, the import libraries and the CMake package, which are
# optional). <PREFIX>_FOLDERS lists every folder that holds a file. STRIP matches the start of a
# staged path that stands for the installation folder ("" for none).
function(klv_list_staged_files STAGE STRIP PREFIX)
    file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
    list(SORT staged)
    foreach(part SHARED X86 X64)
        foreach(kind RUNTIME DEVELOPMENT)
            set(${part}_${kind} "")
        endforeach()
    endforeach()
    set(folders "")
    foreach(part SHARED X86 X64)
        set(${part}_LONGEST 0)
    endforeach()
    foreach(file IN LISTS staged)
        set(relative "${file}")
        if(STRIP)
            # Matched, then cut: REGEX REPLACE would apply "^" again after each match.
            string(REGEX MATCH "${STRIP}" head "${file}")
            string(LENGTH "${head}" head_length)
            string(SUBSTRING "${file}" ${head_length} -1 relative)
        endif()
        get_filename_component(folder "${relative}" DIRECTORY)
        get_filename_component(name "${relative}" NAME)
        set(windows_folder "")
        if(folder)
            string(REPLACE "/" "\\" windows_folder "\\${folder}")
            # Every folder up to the installation folder, for the uninstaller to remove.
            set(parent ${folder})
            while(parent)
                list(APPEND folders ${parent})
                get_filename_component(parent "${parent}" DIRECTORY)
            endwhile()
        endif()
        set(part SHARED)
        if(relative MATCHES "^(bin|lib)/(x86|x64)/")
            string(TOUPPER ${CMAKE_MATCH_2} part)
        endif()
        set(kind RUNTIME)
        if(relative MATCHES "^(include|lib)/")
            set(kind DEVELOPMENT)
        endif()
        string(APPEND ${part}_${kind}
               "    !insertmacro \${ACTION} \"${windows_folder}\" \"${name}\" \"${STAGE}/${file}\"\n")
        # The longest path below the installation folder, "\bin\x86\klvsetup.exe" and the like.
        string(LENGTH "${windows_folder}\\${name}" length)
        if(length GREATER ${part}_LONGEST)
            set(${part}_LONGEST ${length})
        endif()
    endforeach()
    foreach(part SHARED X86 X64)
        set(${PREFIX}_${part}_LONGEST ${${part}_LONGEST} PARENT_SCOPE)
    endforeach()
    foreach(part SHARED X86 X64)
        foreach(kind RUNTIME DEVELOPMENT)
            set(${PREFIX}_${part}_${kind} "${${part}_${kind}}" PARENT_SCOPE)
        endforeach()
    endforeach()
    set(${PREFIX}_FOLDERS "${folders}" PARENT_SCOPE)
endfunction()

# "!macro NAME ACTION" around LINES.
function(klv_macro NAME LINES OUT)
    set(${OUT} "${${OUT}}!macro ${NAME} ACTION\n${LINES}!macroend\n" PARENT_SCOPE)
endfunction()

# The folders as macro lines, deepest first: a folder sorts after every folder that holds it.
function(klv_folder_lines FOLDERS OUT)
    set(folders ${FOLDERS})
    list(REMOVE_DUPLICATES folders)
    list(SORT folders ORDER DESCENDING)
    set(lines "")
    foreach(folder IN LISTS folders)
        string(REPLACE "/" "\\" windows_folder "\\${folder}")
        string(APPEND lines "    !insertmacro \${ACTION} \"${windows_folder}\"\n")
    endforeach()
    set(${OUT} "${lines}" PARENT_SCOPE)
endfunction()

# The win32 build's files, staged as component/KLVDMI-<version>/...: the component and the
# ZIP's top folder, which the staging keeps too, stand for the installation folder.
klv_list_staged_files(${CPACK_TEMPORARY_DIRECTORY} "^[^/]+/(${CPACK_PACKAGE_FILE_NAME}/)?" x86)
set(files "")
# The location key, as the library and its tools take it: the header's definition.
file(STRINGS ${CPACK_KLV_LOCATION_KEY_HEADER} key_line REGEX "^#define KLV_LOCATION_KEY ")
if(NOT key_line MATCHES "^#define KLV_LOCATION_KEY \"([^\"]+)\"$")
    message(FATAL_ERROR "No KLV_LOCATION_KEY in ${CPACK_KLV_LOCATION_KEY_HEADER}")
endif()
string(REPLACE "\\\\" "\\" location_key "${CMAKE_MATCH_1}")  # a C literal's \\ is one \
string(APPEND files "!define KLV_LOCATION_KEY \"${location_key}\"\n")
klv_macro(KLV_SHARED_RUNTIME_FILES "${x86_SHARED_RUNTIME}" files)
klv_macro(KLV_SHARED_DEVELOPMENT_FILES "${x86_SHARED_DEVELOPMENT}" files)
klv_macro(KLV_X86_RUNTIME_FILES "${x86_X86_RUNTIME}" files)
klv_macro(KLV_X86_DEVELOPMENT_FILES "${x86_X86_DEVELOPMENT}" files)
klv_folder_lines("${x86_FOLDERS}" folder_lines)
klv_macro(KLV_X86_FOLDERS "${folder_lines}" files)

# The longest path a part's folder holds below it, for the installer's check that every file
# it puts in place (and the files it writes itself: install.log, uninstall.exe and the
# uninstall records, "\setup-x64.record" the longest of those) stays within 259 characters.
function(klv_longest OUT)
    set(longest 17)
    foreach(length IN LISTS ARGN)
        if(length GREATER longest)
            set(longest ${length})
        endif()
    endforeach()
    set(${OUT} ${longest} PARENT_SCOPE)
endfunction()
klv_longest(x86_longest ${x86_SHARED_LONGEST} ${x86_X86_LONGEST})
string(APPEND files "!define KLV_X86_LONGEST ${x86_longest}\n")

# The win64 build's bin/x64 and lib/x64, from its install; its shared files are the win32
# build's (scripts/package-check compares them byte for byte).
set(x64_definition "")
if(CPACK_KLV_WIN64_BUILD AND EXISTS ${CPACK_KLV_WIN64_BUILD}/cmake_install.cmake)
    set(x64_stage ${CPACK_TOPLEVEL_DIRECTORY}/x64-stage)
    file(REMOVE_RECURSE ${x64_stage})
    execute_process(
        COMMAND ${CPACK_KLV_CMAKE_COMMAND} --install ${CPACK_KLV_WIN64_BUILD} --prefix ${x64_stage}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Installing the win64 build ${CPACK_KLV_WIN64_BUILD} for the "
                            "installer failed (build it first: cmake --build --preset win64):\n"
                            "${output}")
    endif()
    klv_list_staged_files(${x64_stage} "" x64)
    if(NOT x64_X64_RUNTIME)
        message(FATAL_ERROR "The win64 build ${CPACK_KLV_WIN64_BUILD} installs no bin/x64 files")
    endif()
    klv_macro(KLV_X64_RUNTIME_FILES "${x64_X64_RUNTIME}" files)
    klv_macro(KLV_X64_DEVELOPMENT_FILES "${x64_X64_DEVELOPMENT}" files)
    klv_folder_lines("${x64_FOLDERS}" folder_lines)
    klv_macro(KLV_X64_FOLDERS "${folder_lines}" files)
    klv_longest(x64_longest ${x86_SHARED_LONGEST} ${x64_X64_LONGEST})
    string(APPEND files "!define KLV_X64_LONGEST ${x64_longest}\n")
    set(x64_definition -DKLV_X64)
else()
    message(WARNING "No win64 build in '${CPACK_KLV_WIN64_BUILD}' (configure and build it with "
                    "the win64 preset, or set KLV_WIN64_BUILD): the installer holds the x86 files "
                    "only and installs no x64 files on 64-bit Windows")
endif()

set(files_list ${CPACK_TOPLEVEL_DIRECTORY}/installer-files.nsh)
file(WRITE ${files_list} "${files}")

set(installer ${CPACK_TOPLEVEL_DIRECTORY}/KLVDMI-${CPACK_PACKAGE_VERSION}-setup.exe)
execute_process(
    COMMAND ${CPACK_KLV_MAKENSIS} -V2 -WX
            -DKLV_VERSION=${CPACK_PACKAGE_VERSION}
            "-DKLV_PUBLISHER=${CPACK_PACKAGE_VENDOR}"
            -DKLV_FILES=${files_list}
            -DKLV_OUTFILE=${installer}
            ${x64_definition}
            ${CPACK_KLV_INSTALLER_SCRIPT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "makensis failed (${result}):\n${output}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${installer})
