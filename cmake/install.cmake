# Installing and packaging the Windows builds: `cmake --install` and a CPack ZIP, laid out for a
# Windows developer. Each build installs its own bitness's folders and the shared files, which
# are the same from either build, so that installing the win32 and the win64 build into one
# prefix (or unpacking both ZIPs into one folder) gives the package for both:
#
#   bin/x86/, bin/x64/  KLVDMI.dll                                        component "library"
#                       Tolka.exe, klvinfo.exe, klvsetup.exe              component "tools"
#                       KLVGeneral.dll, KLVConverters.dll, vemora.dll     component "standins"
#   lib/x86/, lib/x64/  libKLVDMI.dll.a (MinGW), KLVDMI.lib (MSVC-style), KLVDMI.def
#   include/KLVDMI.h                                                      shared, "library"
#   lib/cmake/KLVDMI/   the package configuration: find_package(KLVDMI) gives KLVDMI::KLVDMI
#                       for the consumer's bitness
#   share/KLVDMI/       the MinGW-w64 toolchain files (i686, x86_64) for consumers who
#                       cross-build on Linux; klvinfo.schema.json          "tools"
#                       profile-format.txt                                "standins"
#   share/KLVDMI/demo/  the demo profile of the reference provider        "standins"
#   README.txt          what is in the package and how to set a machine up
#
# The ZIP of a build is KLVDMI-<version>-win32.zip or -win64.zip, and both hold one top folder,
# KLVDMI-<version>, so that they unpack into the same one.
#
# The stand-ins are a component of their own: a machine that has the real sibling libraries
# and provider installs "library" and "tools" only (cmake --install ... --component library).
include(CMakePackageConfigHelpers)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KLV_PACKAGE_ARCH x64)
    set(KLV_PACKAGE_SYSTEM win64)
    set(KLV_DLLTOOL_MACHINE i386:x86-64)
else()
    set(KLV_PACKAGE_ARCH x86)
    set(KLV_PACKAGE_SYSTEM win32)
    set(KLV_DLLTOOL_MACHINE i386)
endif()
set(KLV_PACKAGE_BIN_DIR bin/${KLV_PACKAGE_ARCH})
set(KLV_PACKAGE_LIB_DIR lib/${KLV_PACKAGE_ARCH})
set(KLV_PACKAGE_CONFIG_DIR lib/cmake/KLVDMI)

# The MSVC-style import library, made from the export list: every name undecorated (cdecl on
# x86, the one calling convention on x64).
# The unversioned tool of Debian's llvm package, or else the newest versioned one.
find_program(KLV_LLVM_DLLTOOL NAMES llvm-dlltool)
if(NOT KLV_LLVM_DLLTOOL)
    file(GLOB versioned /usr/bin/llvm-dlltool-*)
    list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
    if(versioned)
        list(GET versioned 0 newest)
        set(KLV_LLVM_DLLTOOL ${newest} CACHE FILEPATH "llvm-dlltool" FORCE)
    endif()
endif()
if(KLV_LLVM_DLLTOOL)
    set(KLV_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/KLVDMI.lib)
    add_custom_command(
        OUTPUT ${KLV_MSVC_IMPORT_LIBRARY}
        COMMAND ${KLV_LLVM_DLLTOOL} -m ${KLV_DLLTOOL_MACHINE}
                -d ${PROJECT_SOURCE_DIR}/include/KLVDMI.def -l ${KLV_MSVC_IMPORT_LIBRARY}
        DEPENDS ${PROJECT_SOURCE_DIR}/include/KLVDMI.def
        COMMENT "Making the MSVC-style import library KLVDMI.lib (${KLV_PACKAGE_ARCH}) from KLVDMI.def"
        VERBATIM)
    add_custom_target(KLVDMI_msvc_import_library ALL DEPENDS ${KLV_MSVC_IMPORT_LIBRARY})
else()
    message(WARNING "llvm-dlltool not found (Debian package llvm): the package will have no "
                    "MSVC-style KLVDMI.lib")
endif()

# The library: the DLL, both import libraries and the export list in this bitness's folders;
# the header and the package configuration shared.
install(TARGETS KLVDMI
        RUNTIME DESTINATION ${KLV_PACKAGE_BIN_DIR} COMPONENT library
        ARCHIVE DESTINATION ${KLV_PACKAGE_LIB_DIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/include/KLVDMI.def ${KLV_MSVC_IMPORT_LIBRARY}
        DESTINATION ${KLV_PACKAGE_LIB_DIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/include/KLVDMI.h DESTINATION include COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KLVDMIConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KLVDMIConfig.cmake
                              INSTALL_DESTINATION ${KLV_PACKAGE_CONFIG_DIR})
# The configuration picks the bitness and refuses what it cannot serve with the reason, which a
# version file refusing the pointer size would not. Both builds install the version file, so its
# text must not name the pointer size of either: written in a scope where it is unknown.
function(klv_write_package_version_file)
    set(CMAKE_SIZEOF_VOID_P "")
    write_basic_package_version_file(${CMAKE_BINARY_DIR}/KLVDMIConfigVersion.cmake
                                     VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                     ARCH_INDEPENDENT)
endfunction()
klv_write_package_version_file()
install(FILES ${CMAKE_BINARY_DIR}/KLVDMIConfig.cmake ${CMAKE_BINARY_DIR}/KLVDMIConfigVersion.cmake
        DESTINATION ${KLV_PACKAGE_CONFIG_DIR} COMPONENT library)
# For a consumer cross-building on Linux: -DCMAKE_TOOLCHAIN_FILE=<package>/share/KLVDMI/... with
# -DCMAKE_PREFIX_PATH=<package> finds the package (the toolchains root their searches there too).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
              ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake
        DESTINATION share/KLVDMI COMPONENT library)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-README.txt.in ${CMAKE_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION . COMPONENT library)

# The tools, and the JSON Schema of klvinfo --json, which klvinfo --help names.
install(TARGETS Tolka klvinfo klvsetup RUNTIME DESTINATION ${KLV_PACKAGE_BIN_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/klvinfo.schema.json DESTINATION share/KLVDMI
        COMPONENT tools)

# Every target whose files the install rules take, so that a build made only for them (the demo's,
# the package check's) installs complete: cmake --build BUILD --target installable.
add_custom_target(installable)
add_dependencies(installable KLVDMI Tolka klvinfo klvsetup KLVGeneral KLVConverters vemora)
if(TARGET KLVDMI_msvc_import_library)
    add_dependencies(installable KLVDMI_msvc_import_library)
endif()

# The stand-ins: their DLLs only (no import libraries, nothing links them but KLVDMI.dll), and
# the demo profile, which the reference provider reads when it is copied beside vemora.dll or
# named in the environment variable VEMORA_PROFILE.
install(PROGRAMS $<TARGET_FILE:KLVGeneral> $<TARGET_FILE:KLVConverters> $<TARGET_FILE:vemora>
        DESTINATION ${KLV_PACKAGE_BIN_DIR} COMPONENT standins)
install(FILES ${PROJECT_SOURCE_DIR}/tools/demo/vemora.profile DESTINATION share/KLVDMI/demo
        COMPONENT standins)
# The profile format, from the comment that opens the provider's profile header, so that it is
# written once: share/KLVDMI/profile-format.txt, which the demo profile names.
set(klv_profile_header ${PROJECT_SOURCE_DIR}/standins/vemora/profile.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${klv_profile_header})
file(READ ${klv_profile_header} klv_profile_text)
string(REGEX MATCH "^(//[^\n]*\n)+" KLV_PROFILE_FORMAT "${klv_profile_text}")
string(REGEX REPLACE "(^|\n)// ?" "\\1  " KLV_PROFILE_FORMAT "${KLV_PROFILE_FORMAT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/profile-format.txt.in
               ${CMAKE_BINARY_DIR}/profile-format.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/profile-format.txt DESTINATION share/KLVDMI COMPONENT standins)

# Every program and DLL the package ships carries the product's version, name and maker.
include(${CMAKE_CURRENT_LIST_DIR}/version-resource.cmake)
klv_version_resource(Tolka "Tolka: tests bits of the machine's Mcode")
klv_version_resource(klvinfo "klvinfo: what KLVDMI.dll reads on this machine")
klv_version_resource(klvsetup "klvsetup: sets a machine up for KLVDMI.dll")
klv_version_resource(KLVGeneral "KLVGeneral: stand-in sibling library of KLVDMI")
klv_version_resource(KLVConverters "KLVConverters: stand-in sibling library of KLVDMI")
klv_version_resource(vemora "vemora: the reference provider of KLVDMI")

# Signed as they are installed, when the build signs (cmake/sign.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
klv_sign_on_install(library ${KLV_PACKAGE_BIN_DIR} KLVDMI.dll)
klv_sign_on_install(tools ${KLV_PACKAGE_BIN_DIR} Tolka.exe klvinfo.exe klvsetup.exe)
klv_sign_on_install(standins ${KLV_PACKAGE_BIN_DIR} KLVGeneral.dll KLVConverters.dll vemora.dll)

set(CPACK_PACKAGE_NAME KLVDMI)
set(CPACK_PACKAGE_VENDOR "Tavrin Corporation")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
# The installers, made by installer/msi/make-packages.cmake from the same staged files as the
# ZIP. The Windows installer, a 32-bit program, made by the win32 build's package target with
# makensis from those files and, when the win64 build is built, that build's install
# (installer/make-installer.cmake): KLVDMI-<version>-setup.exe. The Windows Installer package
# of each build, made with wixl (installer/msi/make-msi.cmake): KLVDMI-<version>-x86.msi or
# -x64.msi.
find_program(KLV_MAKENSIS makensis)
find_program(KLV_WIXL wixl)
find_program(KLV_MSIBUILD msibuild)
# Programs and Features' support and information links and icon, for both installers.
set(KLV_HELP_LINK "https://tavrin.example/klvdmi/support" CACHE STRING
    "Programs and Features: the support link of the installed product")
set(KLV_ABOUT_LINK "https://tavrin.example/klvdmi" CACHE STRING
    "Programs and Features: the information link of the installed product")
set(CPACK_KLV_HELP_LINK ${KLV_HELP_LINK})
set(CPACK_KLV_ABOUT_LINK ${KLV_ABOUT_LINK})
set(CPACK_KLV_ICON ${PROJECT_SOURCE_DIR}/installer/KLVDMI.ico)
if(NOT KLV_MAKENSIS)
    message(WARNING "makensis not found (Debian package nsis): no Windows installer")
elseif(KLV_PACKAGE_ARCH STREQUAL x86)
    set(KLV_WIN64_BUILD ${PROJECT_SOURCE_DIR}/build/win64 CACHE PATH
        "The win64 build whose x64 files the installer holds, built first (empty: x86 files only)")
    set(CPACK_KLV_NSIS_SCRIPT ${PROJECT_SOURCE_DIR}/installer/make-installer.cmake)
    set(CPACK_KLV_MAKENSIS ${KLV_MAKENSIS})
    set(CPACK_KLV_CMAKE_COMMAND ${CMAKE_COMMAND})
    set(CPACK_KLV_WIN64_BUILD ${KLV_WIN64_BUILD})
    set(CPACK_KLV_INSTALLER_SCRIPT ${PROJECT_SOURCE_DIR}/installer/KLVDMI.nsi)
    set(CPACK_KLV_LOCATION_KEY_HEADER ${PROJECT_SOURCE_DIR}/src/klvdmi/location_key.h)
    set(CPACK_KLV_PATH_LIMITS_HEADER ${PROJECT_SOURCE_DIR}/src/klvdmi/path_limits.h)
    set(CPACK_KLV_PROVIDER_NAMES_HEADER ${PROJECT_SOURCE_DIR}/src/klvdmi/provider_names.h)
endif()
if(NOT KLV_WIXL OR NOT KLV_MSIBUILD)
    message(WARNING "wixl or msibuild not found (Debian packages wixl, msitools): no MSI")
else()
    # The package's first custom action (installer/msi/setup_checks.cpp), in the package's
    # Binary table: this build's bitness, so that it reads this bitness's registry view.
    add_library(KLVDMISetupChecks MODULE ${PROJECT_SOURCE_DIR}/installer/msi/setup_checks.cpp
                                         ${PROJECT_SOURCE_DIR}/installer/msi/setup_rules.cpp)
    set_target_properties(KLVDMISetupChecks PROPERTIES PREFIX ""
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installer)
    target_include_directories(KLVDMISetupChecks PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(KLVDMISetupChecks PRIVATE klv_options msi shell32)
    target_link_options(KLVDMISetupChecks PRIVATE -s -Wl,--kill-at)
    add_dependencies(installable KLVDMISetupChecks)
    klv_version_resource(KLVDMISetupChecks "KLVDMI setup checks (Windows Installer custom action)")
    set(CPACK_KLV_MSI_CHECKS ${CMAKE_BINARY_DIR}/installer/KLVDMISetupChecks.dll)
    set(CPACK_KLV_WIXL ${KLV_WIXL})
    set(CPACK_KLV_MSIBUILD ${KLV_MSIBUILD})
    set(CPACK_KLV_ARCH ${KLV_PACKAGE_ARCH})
endif()
if(CPACK_KLV_NSIS_SCRIPT OR CPACK_KLV_WIXL)
    list(APPEND CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/installer/msi/make-packages.cmake)
    if(KLV_SIGN_PKCS12)
        set(CPACK_KLV_SIGN_TOOL ${KLV_SIGN_TOOL})
        set(CPACK_KLV_SIGN_PKCS12 ${KLV_SIGN_PKCS12})
        set(CPACK_KLV_SIGN_PASSWORD_FILE ${KLV_SIGN_PASSWORD_FILE})
        set(CPACK_KLV_SIGN_TIMESTAMP_URL ${KLV_SIGN_TIMESTAMP_URL})
        set(CPACK_KLV_SIGN_FILES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-files.cmake)
        set(CPACK_KLV_SIGN_ONE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-one.cmake)
    endif()
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_COMPONENTS_ALL library tools standins)
# One archive holding every component, named after the bitness, around a top folder named
# without it: the archive generator names an archive apart from its top folder only when it
# installs by component, so it does, all components in one.
set(CPACK_PACKAGE_FILE_NAME KLVDMI-${PROJECT_VERSION})
set(CPACK_ARCHIVE_FILE_NAME KLVDMI-${PROJECT_VERSION}-${KLV_PACKAGE_SYSTEM})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
cpack_add_component(library DISPLAY_NAME "KLVDMI library"
                    DESCRIPTION "KLVDMI.dll, KLVDMI.h, the import libraries, the CMake package")
cpack_add_component(tools DISPLAY_NAME "Tools" DESCRIPTION "Tolka, klvinfo and klvsetup"
                    DEPENDS library)
cpack_add_component(standins DISPLAY_NAME "Stand-ins"
                    DESCRIPTION "KLVGeneral.dll, KLVConverters.dll and the reference provider")
