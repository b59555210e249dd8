# klv_sign_files(FILE...): Authenticode-signs each file in place with osslsigncode, SHA-256, with
# the certificate and key of the PKCS#12 file KLV_SIGN_PKCS12, its password read from the file
# KLV_SIGN_PASSWORD_FILE (none when empty) so that it never stands on a command line, and a
# time stamp from KLV_SIGN_TIMESTAMP_URL when set. KLV_SIGN_TOOL names osslsigncode.
#
# Included both by the install rules (cmake/sign.cmake writes them) and by the package script,
# which signs the installers it makes.
function(klv_sign_files)
    foreach(file IN LISTS ARGN)
        set(signed "${file}.signed")
        file(REMOVE "${signed}")
        set(command "${KLV_SIGN_TOOL}" sign -pkcs12 "${KLV_SIGN_PKCS12}" -h sha256
                    -n "KLVDMI" -in "${file}" -out "${signed}")
        if(KLV_SIGN_PASSWORD_FILE)
            list(APPEND command -readpass "${KLV_SIGN_PASSWORD_FILE}")
        endif()
        if(KLV_SIGN_TIMESTAMP_URL)
            list(APPEND command -ts "${KLV_SIGN_TIMESTAMP_URL}")
        endif()
        execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output
                        ERROR_VARIABLE output)
        if(NOT result EQUAL 0 OR NOT EXISTS "${signed}")
            file(REMOVE "${signed}")
            message(FATAL_ERROR "Signing ${file} failed (${result}):\n${output}")
        endif()
        file(RENAME "${signed}" "${file}")
        message(STATUS "Signed: ${file}")
    endforeach()
endfunction()
