# Makes the Windows Installer package of one build, KLVDMI-<version>-<arch>.msi, from the files
# CPack staged for that build's ZIP (a folder per component): writes its WiX source, builds it
# with wixl and completes with msibuild what wixl's WiX subset cannot say. Included by
# installer/msi/make-packages.cmake, which hands the package back to CPack.
#
# The package installs per machine into Program Files (x86)\KLVDMI (x86) or Program Files\KLVDMI
# (x64), then sets the machine up through the installed klvsetup.exe, a deferred custom action
# that is not impersonated: klvsetup --install --provider PROVIDER [--new-keys] --record
# INSTALLDIR\setup-<arch>.record --log INSTALLDIR\setup-<arch>.log. On removal, klvsetup
# --uninstall with that record takes back only what still holds what the installation recorded.
# PROVIDER is the installed vemora.dll unless given; NEWKEY=1, yes or true gives --new-keys (any
# other value but none, 0, no or false fails the run: KlvDecide, setup_checks.cpp).
#
# Upgrades: each bitness has its own fixed UpgradeCode, and each version its own ProductCode
# (derived from the version), so that a newer package replaces an older one. The older one is
# removed after the newer is in place (RemoveExistingProducts after InstallFinalize): the
# components keep their codes from version to version, so the files and the record stay, and
# the older package's removal takes nothing back, because the machine was set up last by
# another product (the marker value SetUpBy, which every version writes), or because Windows
# Installer tells it that it is being upgraded (UPGRADINGPRODUCTCODE). The marker's Version
# value also lets an older package refuse to install over a newer one.

set(arch ${CPACK_KLV_ARCH})
set(version ${CPACK_PACKAGE_VERSION})
if(arch STREQUAL x64)
    set(upgrade_code 5E0C7A52-3B1D-4F7E-9A61-2C84D0B9E4A7)
    set(program_files ProgramFiles64Folder)
    set(win64 " Win64=\"yes\"")
    set(wixl_arch x64)
else()
    set(upgrade_code 9B3F1D64-7C2A-4E85-B0D9-61A5E3C72F18)
    set(program_files ProgramFilesFolder)
    set(win64 "")
    set(wixl_arch x86)
endif()
# Every code below is a name-based UUID in this namespace: the same name, the same code.
set(namespace 3D8A5C1E-6F42-4B97-8E0A-D2C4B6F81935)
string(UUID product_code NAMESPACE ${namespace} NAME "product/${arch}/${version}" TYPE SHA1
       UPPER)

# The version, zero-padded (001.000.00001), as the marker value Version holds it.
string(REPLACE "." ";" parts "${version}")
set(widths 3 3 5)
set(padded "")
foreach(part width IN ZIP_LISTS parts widths)
    string(LENGTH "${part}" length)
    while(length LESS width)
        string(PREPEND part 0)
        math(EXPR length "${length} + 1")
    endwhile()
    list(APPEND padded ${part})
endforeach()
list(JOIN padded "." padded_version)

function(klv_xml_escape text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The staged files, relative to the installation folder: component/KLVDMI-<version>/... .
set(stage ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
list(SORT staged)
set(folders "")
set(files "")
foreach(file IN LISTS staged)
    string(REGEX MATCH "^[^/]+/(${CPACK_PACKAGE_FILE_NAME}/)?" head "${file}")
    string(LENGTH "${head}" head_length)
    string(SUBSTRING "${file}" ${head_length} -1 relative)
    list(APPEND files "${relative}")
    set(source_${relative} "${stage}/${file}")
    get_filename_component(folder "${relative}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
# The longest path below the installation folder, the record and the log klvsetup writes there
# included, for KlvDecide's path-length check.
set(longest_relative 0)
foreach(relative IN LISTS files ITEMS "setup-${arch}.record" "setup-${arch}.log")
    string(LENGTH "${relative}" length)
    if(length GREATER longest_relative)
        set(longest_relative ${length})
    endif()
endforeach()
foreach(required bin/${arch}/klvsetup.exe bin/${arch}/vemora.dll)
    if(NOT required IN_LIST files)
        message(FATAL_ERROR "The staged files hold no ${required}: no MSI")
    endif()
endforeach()

set(work ${CPACK_TOPLEVEL_DIRECTORY}/msi-${arch})
file(MAKE_DIRECTORY ${work})

# An identifier for a path: a letter and a hash, short enough for every table.
function(klv_id prefix path out)
    string(MD5 hash "${path}")
    string(SUBSTRING "${hash}" 0 20 hash)
    set(${out} "${prefix}${hash}" PARENT_SCOPE)
endfunction()

# The paths of PATHS directly inside FOLDER.
function(klv_children paths folder out)
    set(children "")
    foreach(path IN LISTS ${paths})
        get_filename_component(parent "${path}" DIRECTORY)
        if(parent STREQUAL folder)
            list(APPEND children "${path}")
        endif()
    endforeach()
    set(${out} "${children}" PARENT_SCOPE)
endfunction()

# The folder tree below INSTALLDIR, each folder with its files' components.
set(component_refs "")
function(klv_folder_xml folder indent out)
    set(xml "")
    klv_children(files "${folder}" here)
    foreach(file IN LISTS here)
        get_filename_component(name "${file}" NAME)
        klv_id(c "${file}" component)
        set(file_id ${component})
        if(file STREQUAL "bin/${arch}/klvsetup.exe")
            set(file_id KlvSetupExe)
        elseif(file STREQUAL "bin/${arch}/vemora.dll")
            set(file_id ProviderDll)
        elseif(file STREQUAL "bin/${arch}/KLVDMI.dll")
            set(file_id LibraryDll)
        endif()
        string(UUID guid NAMESPACE ${namespace} NAME "component/${arch}/${file}" TYPE SHA1 UPPER)
        # wixl takes a source relative to the WiX source's folder only.
        file(RELATIVE_PATH source "${work}" "${source_${file}}")
        klv_xml_escape("${source}" source)
        string(APPEND xml "${indent}<Component Id=\"${component}\" Guid=\"${guid}\"${win64}>\n"
                          "${indent}  <File Id=\"${file_id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
                          "${indent}</Component>\n")
        set(component_refs "${component_refs}      <ComponentRef Id=\"${component}\"/>\n")
    endforeach()
    klv_children(folders "${folder}" subfolders)
    foreach(sub IN LISTS subfolders)
        get_filename_component(name "${sub}" NAME)
        klv_id(d "${sub}" directory)
        klv_folder_xml("${sub}" "${indent}  " inner)
        string(APPEND xml "${indent}<Directory Id=\"${directory}\" Name=\"${name}\">\n"
                          "${inner}${indent}</Directory>\n")
    endforeach()
    set(${out} "${xml}" PARENT_SCOPE)
    set(component_refs "${component_refs}" PARENT_SCOPE)
endfunction()
klv_folder_xml("" "          " tree)

string(UUID marker_guid NAMESPACE ${namespace} NAME "component/${arch}/marker" TYPE SHA1 UPPER)
klv_xml_escape("${CPACK_PACKAGE_VENDOR}" vendor)
set(KLV_MSI_ARCH ${arch})
set(KLV_MSI_VERSION ${version})
set(KLV_MSI_PADDED_VERSION ${padded_version})
set(KLV_MSI_PRODUCT_CODE ${product_code})
set(KLV_MSI_UPGRADE_CODE ${upgrade_code})
set(KLV_MSI_VENDOR "${vendor}")
set(KLV_MSI_PROGRAM_FILES ${program_files})
set(KLV_MSI_WIN64 "${win64}")
set(KLV_MSI_MARKER_GUID ${marker_guid})
set(KLV_MSI_TREE "${tree}")
set(KLV_MSI_LONGEST ${longest_relative})
set(KLV_MSI_HELP_LINK "${CPACK_KLV_HELP_LINK}")
set(KLV_MSI_ABOUT_LINK "${CPACK_KLV_ABOUT_LINK}")
# The custom-action DLL, beside the WiX source (wixl takes relative sources only), signed
# there when the build signs: it runs inside the installation.
if(NOT EXISTS "${CPACK_KLV_MSI_CHECKS}")
    message(FATAL_ERROR "No ${CPACK_KLV_MSI_CHECKS}: build the KLVDMISetupChecks target first")
endif()
file(COPY_FILE ${CPACK_KLV_MSI_CHECKS} ${work}/KLVDMISetupChecks.dll)
file(COPY_FILE ${CPACK_KLV_ICON} ${work}/KLVDMI.ico)
if(CPACK_KLV_SIGN_PKCS12)
    klv_sign_package_files(${work}/KLVDMISetupChecks.dll)
endif()
set(KLV_MSI_CHECKS KLVDMISetupChecks.dll)
# A package made for the rollback tests only (CPACK_KLV_MSI_FAIL_AFTER = setup or removal): a
# deferred action that fails right after that klvsetup step. KLV_TEST_REMOVABLE=1 lets the
# tests remove it.
set(KLV_MSI_TEST_FAILURE_ACTION "")
set(KLV_MSI_TEST_FAILURE_STEP "")
if(CPACK_KLV_MSI_FAIL_AFTER)
    set(KLV_MSI_TEST_FAILURE_ACTION "    <CustomAction Id=\"FailForTheTest\" FileKey=\"KlvSetupExe\" Execute=\"deferred\" Impersonate=\"no\" Return=\"check\" ExeCommand=\"--no-such-option\"/>\n")
    if(CPACK_KLV_MSI_FAIL_AFTER STREQUAL setup)
        set(step "4011\">NOT REMOVE~=&quot;ALL&quot;")
    else()
        set(step "3491\">REMOVE~=&quot;ALL&quot; AND KlvOwnsSetUp = &quot;1&quot; AND NOT KLV_TEST_REMOVABLE")
    endif()
    set(KLV_MSI_TEST_FAILURE_STEP "      <Custom Action=\"FailForTheTest\" Sequence=\"${step}</Custom>\n")
endif()
set(KLV_MSI_COMPONENT_REFS "${component_refs}")
set(KLV_MSI_RECORD "setup-${arch}.record")
set(KLV_MSI_LOG "setup-${arch}.log")

set(wxs ${work}/KLVDMI-${arch}.wxs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/KLVDMI.wxs.in ${wxs} @ONLY)

set(msi ${CPACK_TOPLEVEL_DIRECTORY}/KLVDMI-${version}-${arch}.msi)
file(REMOVE ${msi})
execute_process(COMMAND ${CPACK_KLV_WIXL} --arch ${wixl_arch} -o ${msi} ${wxs}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# wixl reports a failed table insertion only as a line of output, and writes no package.
if(NOT result EQUAL 0 OR NOT EXISTS ${msi})
    message(FATAL_ERROR "wixl failed to build ${msi} from ${wxs} (${result}):\n${output}")
endif()

# What wixl cannot say. The public properties that the set-up reads must pass from the client
# to the installation service (wixl lists only its own upgrade properties), and the record,
# and the log, which klvsetup writes, go when the installation does.
function(klv_msi_query query)
    execute_process(COMMAND ${CPACK_KLV_MSIBUILD} ${msi} -q "${query}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "msibuild failed on ${msi} (${result}): ${query}\n${output}")
    endif()
endfunction()
# Only the documented properties pass, and the upgrade properties, which FindRelatedProducts
# sets after KlvDecide has deleted whatever the command line gave them.
set(secure "KLV_OLDER_FOUND;KLV_NEWER_FOUND;NEWKEY;PROVIDER;INSTALLDIR")
klv_msi_query("UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'")
# wixl writes rollback and commit actions as immediate ones: their types, an installed program
# (18), its exit code ignored (64), rollback (256) or commit (512), in the script (1024), not
# impersonated (2048).
foreach(action SetUpMachineRollback TakeSetUpBackRollback)
    klv_msi_query("UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = '${action}'")
endforeach()
klv_msi_query("UPDATE `CustomAction` SET `Type` = 3666 WHERE `Action` = 'ForgetSavedSettings'")
# The library's version resource, which wixl does not read: Windows Installer then replaces it
# by its version, as it does a versioned file.
klv_msi_query("UPDATE `File` SET `Version` = '${version}.0' WHERE `File` = 'LibraryDll'")
klv_msi_query("INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('SetupRecord', 'SetupMarker', '${KLV_MSI_RECORD}', 'INSTALLDIR', 2)")
klv_msi_query("INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `FileName`, `DirProperty`, `InstallMode`) VALUES ('SetupLog', 'SetupMarker', '${KLV_MSI_LOG}', 'INSTALLDIR', 2)")
list(APPEND KLV_MSI_PACKAGES ${msi})
