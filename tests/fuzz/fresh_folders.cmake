# Empties the folders named in FOLDERS (separated by "|"), creating them when absent.
string(REPLACE "|" ";" folders "${FOLDERS}")
foreach(folder IN LISTS folders)
    file(REMOVE_RECURSE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
endforeach()
