# Makes the Windows installer from the files CPack staged for the ZIP of the win32 build (a
# folder per component) and, when the win64 build is built, from that build's install: lists
# them for installer/KLVDMI.nsi, runs makensis, and hands the installer back to CPack, which
# copies it into the package folder beside the ZIP.
#
# Run by CPack's External generator; cmake/install.cmake sets the CPACK_KLV_* variables.
# CPACK_KLV_WIN64_BUILD names the win64 build, which must be built; empty, the installer holds
# the x86 files only.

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
# The path limit, from the library's path limits: the longest path a program opens.
file(READ ${CPACK_KLV_PATH_LIMITS_HEADER} limits)
if(NOT limits MATCHES "kLongestLoadablePath = kMaxPathUnits - 1;"
   OR NOT limits MATCHES "kMaxPathUnits = ([0-9]+);")
    message(FATAL_ERROR "No kMaxPathUnits, or kLongestLoadablePath not one below it, in "
                        "${CPACK_KLV_PATH_LIMITS_HEADER}")
endif()
math(EXPR longest_path "${CMAKE_MATCH_1} - 1")
string(APPEND files "!define KLV_LONGEST_PATH ${longest_path}\n")
# The value and entry names under the location key, as the library names them.
file(STRINGS ${CPACK_KLV_PROVIDER_NAMES_HEADER} name_lines REGEX "^#define KLV_(VALUE|ENTRY)_")
if(NOT name_lines)
    message(FATAL_ERROR "No value names in ${CPACK_KLV_PROVIDER_NAMES_HEADER}")
endif()
foreach(line IN LISTS name_lines)
    if(NOT line MATCHES "^#define (KLV_[A-Z0-9_]+) \"([^\"\\]+)\"$")
        message(FATAL_ERROR "Not a plain name in ${CPACK_KLV_PROVIDER_NAMES_HEADER}: ${line}")
    endif()
    string(APPEND files "!define ${CMAKE_MATCH_1} \"${CMAKE_MATCH_2}\"\n")
endforeach()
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
elseif(CPACK_KLV_WIN64_BUILD)
    # What the installer holds never depends on whether a folder happens to exist.
    message(FATAL_ERROR "No win64 build in '${CPACK_KLV_WIN64_BUILD}', which KLV_WIN64_BUILD "
                        "names for the installer's x64 files: build it first (cmake --preset "
                        "win64, cmake --build --preset win64), or configure the win32 build "
                        "with -DKLV_WIN64_BUILD= for an installer of the x86 files only")
else()
    message(STATUS "KLV_WIN64_BUILD is empty: the installer holds the x86 files only")
endif()

set(files_list ${CPACK_TOPLEVEL_DIRECTORY}/installer-files.nsh)
file(WRITE ${files_list} "${files}")

# Signing: every PE file the installer holds, writes or runs is signed, or no installer is made.
# The x64 files come from the win64 build's install, signed only when that build signs; the
# uninstaller that makensis writes into the installer is signed as it is written
# (!uninstfinalize); the NSIS plug-in DLLs the installer unpacks and runs elevated are Debian's,
# unsigned: signed copies are put before them (!addplugindir).
set(sign_definitions "")
if(CPACK_KLV_SIGN_PKCS12)
    if(x64_definition)
        file(GLOB_RECURSE x64_programs ${x64_stage}/*.dll ${x64_stage}/*.exe)
        foreach(program IN LISTS x64_programs)
            execute_process(COMMAND ${CPACK_KLV_SIGN_TOOL} extract-signature -in ${program}
                                    -out ${CPACK_TOPLEVEL_DIRECTORY}/signature.der
                            RESULT_VARIABLE unsigned OUTPUT_QUIET ERROR_QUIET)
            file(REMOVE ${CPACK_TOPLEVEL_DIRECTORY}/signature.der)
            if(NOT unsigned EQUAL 0)
                message(FATAL_ERROR "This build signs, but ${program} of the win64 build "
                                    "${CPACK_KLV_WIN64_BUILD} is not signed: configure that "
                                    "build with the same KLV_SIGN_PKCS12 and build it again. "
                                    "No installer was made.")
            endif()
        endforeach()
    endif()
    execute_process(COMMAND ${CPACK_KLV_MAKENSIS} -HDRINFO OUTPUT_VARIABLE header_info)
    if(NOT header_info MATCHES "NSISDIR=([^,\n]+)")
        message(FATAL_ERROR "makensis -HDRINFO names no NSISDIR: cannot sign its plug-ins")
    endif()
    set(plugins ${CPACK_TOPLEVEL_DIRECTORY}/nsis-plugins)
    file(REMOVE_RECURSE ${plugins})
    file(GLOB debian_plugins ${CMAKE_MATCH_1}/Plugins/x86-unicode/*.dll)
    file(COPY ${debian_plugins} DESTINATION ${plugins})
    file(GLOB signed_plugins ${plugins}/*.dll)
    klv_sign_package_files(${signed_plugins})
    set(sign_one "${CPACK_KLV_CMAKE_COMMAND} -DKLV_SIGN_TOOL=${CPACK_KLV_SIGN_TOOL}"
                 " -DKLV_SIGN_PKCS12=${CPACK_KLV_SIGN_PKCS12}"
                 " -DKLV_SIGN_PASSWORD_FILE=${CPACK_KLV_SIGN_PASSWORD_FILE}"
                 " -DKLV_SIGN_TIMESTAMP_URL=${CPACK_KLV_SIGN_TIMESTAMP_URL}"
                 " -DKLV_SIGN_FILE=%1 -P ${CPACK_KLV_SIGN_ONE_SCRIPT}")
    string(CONCAT sign_one ${sign_one})
    set(sign_definitions "-DKLV_SIGNED_PLUGINS=${plugins}" "-DKLV_SIGN_COMMAND=${sign_one}")
endif()

set(installer ${CPACK_TOPLEVEL_DIRECTORY}/KLVDMI-${CPACK_PACKAGE_VERSION}-setup.exe)
execute_process(
    COMMAND ${CPACK_KLV_MAKENSIS} -V2 -WX
            -DKLV_VERSION=${CPACK_PACKAGE_VERSION}
            "-DKLV_PUBLISHER=${CPACK_PACKAGE_VENDOR}"
            "-DKLV_HELP_LINK=${CPACK_KLV_HELP_LINK}"
            "-DKLV_ABOUT_LINK=${CPACK_KLV_ABOUT_LINK}"
            "-DKLV_ICON=${CPACK_KLV_ICON}"
            -DKLV_FILES=${files_list}
            -DKLV_OUTFILE=${installer}
            ${x64_definition}
            ${sign_definitions}
            ${CPACK_KLV_INSTALLER_SCRIPT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "makensis failed (${result}):\n${output}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${installer})
