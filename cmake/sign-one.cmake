# cmake -DKLV_SIGN_TOOL=... -DKLV_SIGN_PKCS12=... [-DKLV_SIGN_PASSWORD_FILE=...]
#       [-DKLV_SIGN_TIMESTAMP_URL=...] -DKLV_SIGN_FILE=FILE -P sign-one.cmake
# Signs one file as cmake/sign-files.cmake does: for a tool that signs through a command line,
# such as makensis for the uninstaller it writes into the installer (!uninstfinalize).
include(${CMAKE_CURRENT_LIST_DIR}/sign-files.cmake)
klv_sign_files("${KLV_SIGN_FILE}")
