# Makes the Windows installer from the files CPack staged for the ZIP (a folder per component):
# lists them for installer/KLVDMI.nsi, runs makensis, and hands the installer back to CPack,
# which copies it into the package folder beside the ZIP.
#
# Run by CPack's External generator; cmake/install.cmake sets the CPACK_KLV_* variables.
set(stage ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT staged)

# Each file as "component/folder/name". The header, the import libraries and the CMake package
# are the optional development files; everything else is always installed.
set(runtime "")
set(development "")
set(folders "")
foreach(file IN LISTS staged)
    string(FIND ${file} "/" slash)
    math(EXPR slash "${slash} + 1")
    string(SUBSTRING ${file} ${slash} -1 relative)
    # The ZIP's top folder, which the staging keeps too: the installation folder stands for it.
    string(REGEX REPLACE "^${CPACK_PACKAGE_FILE_NAME}/" "" relative "${relative}")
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
    set(line "    !insertmacro \${ACTION} \"${windows_folder}\" \"${name}\" \"${stage}/${file}\"\n")
    if(relative MATCHES "^(include|lib)/")
        string(APPEND development "${line}")
    else()
        string(APPEND runtime "${line}")
    endif()
endforeach()
# Deepest first: a folder sorts after every folder that holds it.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
set(folder_lines "")
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" windows_folder "\\${folder}")
    string(APPEND folder_lines "    !insertmacro \${ACTION} \"${windows_folder}\"\n")
endforeach()

set(files_list ${CPACK_TOPLEVEL_DIRECTORY}/installer-files.nsh)
file(WRITE ${files_list}
     "!macro KLV_RUNTIME_FILES ACTION\n${runtime}!macroend\n"
     "!macro KLV_DEVELOPMENT_FILES ACTION\n${development}!macroend\n"
     "!macro KLV_FOLDERS ACTION\n${folder_lines}!macroend\n")

set(installer ${CPACK_TOPLEVEL_DIRECTORY}/KLVDMI-${CPACK_PACKAGE_VERSION}-setup.exe)
execute_process(
    COMMAND ${CPACK_KLV_MAKENSIS} -V2 -WX
            -DKLV_VERSION=${CPACK_PACKAGE_VERSION}
            "-DKLV_PUBLISHER=${CPACK_PACKAGE_VENDOR}"
            -DKLV_FILES=${files_list}
            -DKLV_OUTFILE=${installer}
            ${CPACK_KLV_INSTALLER_SCRIPT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "makensis failed (${result}):\n${output}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${installer})
