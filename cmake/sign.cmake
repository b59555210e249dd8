# Authenticode signatures. With KLV_SIGN_PKCS12 (a PKCS#12 file holding the code-signing
# certificate, its chain and its key) set at configure time, every Windows program and DLL that
# the package holds is signed as it is installed (so the ZIP, the installers and
# `cmake --install` all carry signed files), and the package script signs the installers it makes.
# Without it nothing is signed.
set(KLV_SIGN_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the code-signing certificate and key (empty: nothing is signed)")
set(KLV_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File whose first line is the PKCS#12 file's password (empty: the file has none)")
set(KLV_SIGN_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamping service for the signatures (empty: no time stamp)")

if(KLV_SIGN_PKCS12)
    find_program(KLV_SIGN_TOOL osslsigncode)
    if(NOT KLV_SIGN_TOOL)
        message(FATAL_ERROR "KLV_SIGN_PKCS12 is set but osslsigncode is not installed (Debian "
                            "package osslsigncode)")
    endif()
    foreach(file KLV_SIGN_PKCS12 KLV_SIGN_PASSWORD_FILE)
        if(${file} AND NOT EXISTS "${${file}}")
            message(FATAL_ERROR "${file} names no file: ${${file}}")
        endif()
    endforeach()
    message(STATUS "Signing: every program, DLL and installer of the package, with ${KLV_SIGN_PKCS12}")
else()
    message(STATUS "Signing: off, nothing is signed (set KLV_SIGN_PKCS12 to sign)")
endif()

# klv_sign_on_install(COMPONENT DIRECTORY FILE...): signs the files, installed by the component
# into DIRECTORY (relative to the installation prefix), once they are in place.
function(klv_sign_on_install component directory)
    if(NOT KLV_SIGN_PKCS12)
        return()
    endif()
    set(files "")
    foreach(name IN LISTS ARGN)
        string(APPEND files " \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${directory}/${name}\"")
    endforeach()
    install(CODE "
        set(KLV_SIGN_TOOL \"${KLV_SIGN_TOOL}\")
        set(KLV_SIGN_PKCS12 \"${KLV_SIGN_PKCS12}\")
        set(KLV_SIGN_PASSWORD_FILE \"${KLV_SIGN_PASSWORD_FILE}\")
        set(KLV_SIGN_TIMESTAMP_URL \"${KLV_SIGN_TIMESTAMP_URL}\")
        include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sign-files.cmake\")
        klv_sign_files(${files})"
        COMPONENT ${component})
endfunction()
