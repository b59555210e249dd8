# The installers of a build, made by CPack's External generator from the files it staged for the
# ZIP: the NSIS setup.exe (the win32 build, installer/make-installer.cmake) and the build's MSI
# (installer/msi/make-msi.cmake), each signed when the build signs (cmake/sign.cmake).
# cmake/install.cmake sets the CPACK_KLV_* variables.
# klv_sign_package_files(FILE...): signs the files with the build's certificate
# (cmake/sign-files.cmake), for the installer scripts; only when the build signs.
function(klv_sign_package_files)
    set(KLV_SIGN_TOOL ${CPACK_KLV_SIGN_TOOL})
    set(KLV_SIGN_PKCS12 ${CPACK_KLV_SIGN_PKCS12})
    set(KLV_SIGN_PASSWORD_FILE ${CPACK_KLV_SIGN_PASSWORD_FILE})
    set(KLV_SIGN_TIMESTAMP_URL ${CPACK_KLV_SIGN_TIMESTAMP_URL})
    include(${CPACK_KLV_SIGN_FILES_SCRIPT})
    klv_sign_files(${ARGN})
endfunction()

set(KLV_MSI_PACKAGES "")
set(installers "")
if(CPACK_KLV_NSIS_SCRIPT)
    include(${CPACK_KLV_NSIS_SCRIPT})
    list(APPEND installers ${CPACK_EXTERNAL_BUILT_PACKAGES})
endif()
if(CPACK_KLV_WIXL)
    include(${CMAKE_CURRENT_LIST_DIR}/make-msi.cmake)
    list(APPEND installers ${KLV_MSI_PACKAGES})
endif()
if(CPACK_KLV_SIGN_PKCS12)
    klv_sign_package_files(${installers})
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${installers})
