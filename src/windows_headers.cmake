# klv_windows_headers(result): the names, in lower case, that count as Windows SDK headers for
# the layer check: every header of the MinGW-w64 sysroots (<sysroot>/include, with its
# folders: "ddk/wdm.h") but the C standard library's and those the host's C library has as well
# (unistd.h, fcntl.h: POSIX, not Windows). Without a sysroot on the machine, the SDK's headers
# the library's code has ever had reason to name.
set(KLV_WINDOWS_SYSROOT_INCLUDES
    /usr/i686-w64-mingw32/include /usr/x86_64-w64-mingw32/include)
set(KLV_C_STANDARD_HEADERS
    assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h
    math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbit.h stdbool.h stdckdint.h
    stddef.h stdint.h stdio.h stdlib.h stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h
    wchar.h wctype.h)
set(KLV_WINDOWS_HEADERS_WITHOUT_SYSROOT
    windows.h windef.h minwindef.h minwinbase.h winbase.h winnt.h winuser.h winreg.h wingdi.h
    winerror.h winver.h wincrypt.h wintrust.h bcrypt.h ncrypt.h psapi.h tlhelp32.h aclapi.h
    sddl.h shellapi.h shlobj.h objbase.h ole2.h msi.h msiquery.h processthreadsapi.h
    libloaderapi.h handleapi.h synchapi.h fileapi.h memoryapi.h errhandlingapi.h)

function(klv_windows_headers result)
    set(headers "")
    foreach(sysroot IN LISTS KLV_WINDOWS_SYSROOT_INCLUDES)
        if(IS_DIRECTORY ${sysroot})
            file(GLOB_RECURSE found RELATIVE ${sysroot} ${sysroot}/*.h)
            foreach(header IN LISTS found)
                if(NOT EXISTS /usr/include/${header})
                    string(TOLOWER ${header} header)
                    list(APPEND headers ${header})
                endif()
            endforeach()
        endif()
    endforeach()
    if(NOT headers)
        set(headers ${KLV_WINDOWS_HEADERS_WITHOUT_SYSROOT})
    endif()
    list(REMOVE_ITEM headers ${KLV_C_STANDARD_HEADERS})
    list(REMOVE_DUPLICATES headers)
    set(${result} ${headers} PARENT_SCOPE)
endfunction()
