; The Windows installer of KLVDMI. It puts the library, the sibling DLLs, the reference provider
; and the tools in place, sets the machine up through the installed klvsetup.exe --install (which
; decides each value on its own: the provider's location, each key and the keyed-replies
; policy, and writes the uninstall record setup-<arch>.record), logs what it did in install.log
; (UTF-16 with a BOM), and registers an uninstaller that, through klvsetup.exe --uninstall,
; removes only the values that still hold what this installation wrote, and the files it put
; in place.
;
; Every check that can refuse runs before the first file is written: administrator rights and
; the registry views, another installer or uninstaller running (a named mutex), the folder rule
; (only a folder inside the machine's Program Files folders, which only administrators can
; write) and the length of every path the installation will hold. A failure after that rolls
; back what this run wrote, when no installation was registered before it.
;
; The x86 files go into the chosen folder (Program Files (x86)\KLVDMI by default) and are set up
; in the 32-bit registry view. On 64-bit Windows, when the installer holds them, the x64 files go
; into Program Files\KLVDMI with the shared files (header, CMake package, README) beside them,
; and are set up in the 64-bit view through their own klvsetup.exe and provider.
;
; installer/make-installer.cmake (run by CPack) defines:
;   KLV_VERSION    the project's version, such as 1.0.0
;   KLV_PUBLISHER  the maker, as the version resource names it
;   KLV_HELP_LINK, KLV_ABOUT_LINK  Programs and Features' support and information links
;   KLV_ICON       the product's icon: the installer's and the uninstaller's
;   KLV_FILES      the location key KLV_LOCATION_KEY, read from the library's own header,
;                  and the list of the staged files: the macros KLV_SHARED_RUNTIME_FILES,
;                  KLV_SHARED_DEVELOPMENT_FILES, KLV_X86_RUNTIME_FILES,
;                  KLV_X86_DEVELOPMENT_FILES and KLV_X86_FOLDERS (deepest first), and with
;                  KLV_X64 the same three for x64
;   KLV_X64        defined when the installer holds the x64 files
;   KLV_OUTFILE    the installer to write
;
;   KLV_X86_LONGEST, KLV_X64_LONGEST  the longest path below each part's folder
;   KLV_LONGEST_PATH  the longest path a program opens (src/klvdmi/path_limits.h), and the
;                  value names KLV_VALUE_* of src/klvdmi/provider_names.h
;
; Command line: /S silent, /D=FOLDER the folder (last, unquoted), /NEWKEY new keys.
; Exit codes: 0 installed, 1 cancelled, 2 refused (nothing changed) or failed (rolled back),
; 3 administrator rights needed (nothing changed).

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
AllowSkipFiles off

;   KLV_SIGNED_PLUGINS, KLV_SIGN_COMMAND  when the build signs: the folder of signed copies of
;                  the plug-in DLLs, and the command that signs the uninstaller as it is written
!ifdef KLV_SIGNED_PLUGINS
    !addplugindir /x86-unicode "${KLV_SIGNED_PLUGINS}"
!endif
!ifdef KLV_SIGN_COMMAND
    !uninstfinalize '${KLV_SIGN_COMMAND}' = 0
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh
!include x64.nsh

!define KLV_PRODUCT_VERSION "${KLV_VERSION}.0"
!define KLV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KLVDMI"
!define KLV_EXIT_FAILED 2
!define KLV_EXIT_NEEDS_ADMINISTRATOR 3
; Held while an installer or uninstaller of KLVDMI runs.
!define KLV_MUTEX "Global\KLVDMI-setup"
; Where the uninstaller says what it removed and kept: its folder is gone when it ends.
!define KLV_UNINSTALL_LOG "$TEMP\KLVDMI-uninstall.log"

!include "${KLV_FILES}"

Name "KLVDMI ${KLV_VERSION}"
OutFile "${KLV_OUTFILE}"
InstallDir "$PROGRAMFILES32\KLVDMI"
InstallDirRegKey HKLM "${KLV_UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${KLV_PRODUCT_VERSION}"
VIAddVersionKey "ProductName" "KLVDMI"
VIAddVersionKey "CompanyName" "${KLV_PUBLISHER}"
VIAddVersionKey "ProductVersion" "${KLV_PRODUCT_VERSION}"
VIAddVersionKey "FileVersion" "${KLV_PRODUCT_VERSION}"
VIAddVersionKey "FileDescription" "KLVDMI setup"
VIAddVersionKey "LegalCopyright" "${KLV_PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_ICON "${KLV_ICON}"
!define MUI_UNICON "${KLV_ICON}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var NewKey       ; 1 on /NEWKEY
Var View         ; the registry view being set up: 32 (64 for the x64 files)
Var ViewAccess   ; the access flag that opens that view from this 32-bit program
Var ToolsFolder  ; the folder of that view's klvsetup.exe and vemora.dll
Var Target       ; the folder that the file macros install into or remove from
Var X64Folder    ; the folder of the x64 files, empty when none are installed
Var Log          ; install.log, open while the sections run
Var Arch         ; x86 or x64: the part whose view is being set up
Var Fresh        ; 1 when no installation was registered before this run
Var SetUpX86     ; 1 once this run set the 32-bit view up (for a rollback)
Var SetUpX64     ; and the 64-bit view

; ---- Log and messages --------------------------------------------------------------------

!macro KLV_LOG TEXT
    DetailPrint "${TEXT}"
    FileWriteUTF16LE $Log "${TEXT}$\r$\n"
!macroend

; Opens the log FILE for appending as UTF-16 (little-endian, with a BOM): a new file, or one in
; another encoding, starts afresh with the BOM.
!macro KLV_OPEN_LOG FILE
    FileOpen $Log "${FILE}" a
    FileSeek $Log 0 SET
    ClearErrors
    FileReadWord $Log $0
    ${If} ${Errors}
    ${OrIf} $0 <> 0xFEFF
        FileClose $Log
        FileOpen $Log "${FILE}" w
        FileWriteWord $Log 0xFEFF
    ${EndIf}
    FileSeek $Log 0 END
!macroend

; Takes the mutex that one installer or uninstaller of KLVDMI holds at a time, until it ends.
!macro KLV_TAKE_MUTEX UN
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${KLV_MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $0 == 0
    ${OrIf} $1 = 183 ; ERROR_ALREADY_EXISTS
        StrCpy $1 ${KLV_EXIT_FAILED}
        Push "KLVDMI setup refused: another KLVDMI installer or uninstaller is running (the \
              mutex ${KLV_MUTEX} is held). Nothing was installed or changed. Let it finish, \
              then run this one again."
        Call ${UN}Fail
    ${EndIf}
!macroend

; Shows the text on the stack (in a window unless silent, and on standard error when the caller
; gave this program one: a silent run from a script shows no window), then ends the run with
; the exit code in $1.
!macro KLV_FAIL_FUNCTION UN
Function ${UN}Fail
    Exch $0
    MessageBox MB_ICONSTOP|MB_OK "$0" /SD IDOK
    Push $2
    System::Call "kernel32::GetStdHandle(i -12) p .r2"
    ${If} $2 != 0
    ${AndIf} $2 != -1
        FileWrite $2 "$0$\r$\n"
    ${EndIf}
    Pop $2
    SetErrorLevel $1
    Quit
FunctionEnd
!macroend
!insertmacro KLV_FAIL_FUNCTION ""
!insertmacro KLV_FAIL_FUNCTION "un."

; ---- Registry views ----------------------------------------------------------------------

!macro KLV_USE_VIEW BITS TOOLS
    SetRegView ${BITS}
    StrCpy $View ${BITS}
    StrCpy $Arch x86
    ${If} ${BITS} == 64
        StrCpy $Arch x64
    ${EndIf}
    StrCpy $ViewAccess 0x0200 ; KEY_WOW64_32KEY
    ${If} ${BITS} == 64
        StrCpy $ViewAccess 0x0100 ; KEY_WOW64_64KEY
    ${EndIf}
    StrCpy $ToolsFolder "${TOOLS}"
!macroend

; Refuses to go on, before anything is written, unless this account may write what the
; set-up writes: the location key, or where it is absent the nearest key above it, must open
; with the access the library and klvsetup ask for.
Function CheckRegistryRights
    StrCpy $1 "${KLV_LOCATION_KEY}"
    IntOp $2 0xF003F | $ViewAccess ; KEY_ALL_ACCESS
    ${Do}
        System::Call "advapi32::RegOpenKeyExW(p 0x80000002, w r1, i 0, i r2, *p .r3) i .r4"
        ${If} $4 = 0
            System::Call "advapi32::RegCloseKey(p r3)"
            Return
        ${ElseIf} $4 <> 2 ; anything but ERROR_FILE_NOT_FOUND
        ${OrIf} $1 == ""
            Push "KLVDMI setup needs administrator rights: writing under HKEY_LOCAL_MACHINE\$1 \
                  was refused (error $4). Nothing was installed or changed. Run the installer \
                  as an administrator."
            StrCpy $1 ${KLV_EXIT_NEEDS_ADMINISTRATOR}
            Call Fail
        ${EndIf}
        ${GetParent} $1 $1
        IntOp $2 0x0004 | $ViewAccess ; KEY_CREATE_SUB_KEY
    ${Loop}
FunctionEnd

; The uninstall record of a view, in the installation folder.
!define KLV_RECORD "$INSTDIR\setup-$Arch.record"

; Sets the current view up through its klvsetup.exe --install, which decides each value on its
; own, logs what it recorded and kept, and why, and writes the view's uninstall record. The
; keys never pass through this installer. A failure rolls the run back.
Function SetUpView
    !insertmacro KLV_LOG "Setting up the $View-bit registry view: HKLM\${KLV_LOCATION_KEY}"
    StrCpy $5 '--install --provider "$ToolsFolder\vemora.dll" --record "${KLV_RECORD}"'
    ${If} $NewKey = 1
        StrCpy $5 "$5 --new-keys"
    ${EndIf}
    !insertmacro KLV_LOG "Running $ToolsFolder\klvsetup.exe $5"
    ; klvsetup saves what it will change before its first write: from here on, a rollback
    ; puts this view back.
    ${If} $Arch == x86
        StrCpy $SetUpX86 1
    ${Else}
        StrCpy $SetUpX64 1
    ${EndIf}
    ; klvsetup appends its own lines to the log, in the log's encoding.
    FileClose $Log
    nsExec::ExecToStack '"$ToolsFolder\klvsetup.exe" $5 --log "$INSTDIR\install.log"'
    Pop $6
    Pop $7
    !insertmacro KLV_OPEN_LOG "$INSTDIR\install.log"
    DetailPrint $7
    ${If} $6 != 0
        !insertmacro KLV_LOG "The set-up failed: klvsetup.exe ended with $6."
        Call RollBack
        StrCpy $1 ${KLV_EXIT_FAILED}
        Push "KLVDMI setup could not set the machine up: klvsetup.exe ended with $6:$\r$\n$7"
        Call Fail
    ${EndIf}
FunctionEnd

; ---- Installation ------------------------------------------------------------------------

!macro KLV_INSTALL_FILE FOLDER NAME SOURCE
    SetOutPath "$Target${FOLDER}"
    File "${SOURCE}"
    !insertmacro KLV_LOG "Installed $Target${FOLDER}\${NAME}"
!macroend

; Refuses to go on, before anything is written, saying why: exit 2.
!macro KLV_REFUSE TEXT
    StrCpy $1 ${KLV_EXIT_FAILED}
    Push "KLVDMI setup refused: ${TEXT} Nothing was installed or changed."
    Call Fail
!macroend

; $0 := 1 when the folder $INSTDIR lies inside the Program Files folder PF, else 0.
!macro KLV_IS_INSIDE PF
    StrLen $3 "${PF}\"
    StrCpy $4 $INSTDIR $3
    StrLen $5 $INSTDIR
    ${If} $4 == "${PF}\"
    ${AndIf} $5 > $3
        StrCpy $0 1
    ${EndIf}
!macroend

; Refuses a FOLDER whose longest path, FOLDER and LONGEST, would pass 259 characters.
!macro KLV_CHECK_LENGTH FOLDER LONGEST
    StrLen $2 "${FOLDER}"
    IntOp $2 $2 + ${LONGEST}
    ${If} $2 > ${KLV_LONGEST_PATH}
        !insertmacro KLV_REFUSE "the installation would hold files whose paths are up to $2 \
            characters long under ${FOLDER}, and programs open paths of at most \
            ${KLV_LONGEST_PATH} characters (klvsetup.exe, and the provider the library loads, \
            among them). Choose a folder with a path at most ${KLV_LONGEST_PATH} - ${LONGEST} \
            characters long."
    ${EndIf}
!macroend

; The folder rule and the path lengths, before anything is written. The folder must lie inside
; one of the machine's Program Files folders, which only administrators (and the system) can
; write and whose access every folder made inside them inherits: a folder that others can
; write would let them replace the provider that every host of the library loads. The folder
; is made a full path first, so that "..", "/" and a trailing "\" cannot lead out of them.
Function CheckFolders
    System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
    ${If} $1 = 0
    ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
        !insertmacro KLV_REFUSE "the folder $INSTDIR is not a usable path."
    ${EndIf}
    ${Do}
        StrCpy $2 $0 "" -1
        ${If} $2 != "\"
            ${ExitDo}
        ${EndIf}
        StrCpy $0 $0 -1
    ${Loop}
    StrCpy $INSTDIR $0
    StrCpy $0 0
    !insertmacro KLV_IS_INSIDE $PROGRAMFILES32
    ${If} $0 = 0
        !insertmacro KLV_REFUSE "the folder $INSTDIR is not inside $PROGRAMFILES32. The x86 \
            files are installed only inside the machine's Program Files folder of their \
            bitness, which only administrators can write: every program that uses the library \
            loads the provider from the installation folder."
    ${EndIf}
    !insertmacro KLV_CHECK_LENGTH $INSTDIR ${KLV_X86_LONGEST}
!ifdef KLV_X64
    ${If} $X64Folder != ""
        !insertmacro KLV_CHECK_LENGTH $X64Folder ${KLV_X64_LONGEST}
    ${EndIf}
!endif
FunctionEnd

; Removes every file and folder the installation puts in place or writes, and its Uninstall
; entry: for the uninstaller and for a rollback.
!macro KLV_REMOVE_EVERYTHING
    ${If} $X64Folder != ""
!ifdef KLV_X64
        StrCpy $Target $X64Folder
        !insertmacro KLV_SHARED_RUNTIME_FILES KLV_REMOVE_FILE
        !insertmacro KLV_SHARED_DEVELOPMENT_FILES KLV_REMOVE_FILE
        !insertmacro KLV_X64_RUNTIME_FILES KLV_REMOVE_FILE
        !insertmacro KLV_X64_DEVELOPMENT_FILES KLV_REMOVE_FILE
        !insertmacro KLV_X64_FOLDERS KLV_REMOVE_FOLDER
        RMDir "$X64Folder"
!endif
    ${EndIf}
    StrCpy $Target $INSTDIR
    !insertmacro KLV_SHARED_RUNTIME_FILES KLV_REMOVE_FILE
    !insertmacro KLV_SHARED_DEVELOPMENT_FILES KLV_REMOVE_FILE
    !insertmacro KLV_X86_RUNTIME_FILES KLV_REMOVE_FILE
    !insertmacro KLV_X86_DEVELOPMENT_FILES KLV_REMOVE_FILE
    Delete "$INSTDIR\setup-x86.record"
    Delete "$INSTDIR\setup-x64.record"
    Delete "$INSTDIR\install.log"
    Delete "$INSTDIR\uninstall.exe"
    !insertmacro KLV_X86_FOLDERS KLV_REMOVE_FOLDER
    RMDir "$INSTDIR"
    ; DeleteRegKey removes the key itself in the view SetRegView set, whatever the root says.
    SetRegView 32
    DeleteRegKey HKLM32 "${KLV_UNINSTALL_KEY}"
!macroend

!macro KLV_REMOVE_FILE FOLDER NAME SOURCE
    Delete "$Target${FOLDER}\${NAME}"
!macroend

!macro KLV_REMOVE_FOLDER FOLDER
    RMDir "$Target${FOLDER}"
!macroend

; Runs klvsetup.exe of FOLDER with --rollback or --commit (STEP) for the view ARCH's record:
; --rollback puts back exactly what that view's last --install or --uninstall changed, --commit
; forgets what it saved. Neither changes anything when nothing was saved.
!macro KLV_SAVED_SETTINGS STEP FOLDER ARCH
    nsExec::ExecToStack '"${FOLDER}\bin\${ARCH}\klvsetup.exe" --${STEP} --record \
        "$INSTDIR\setup-${ARCH}.record"'
    Pop $0
    Pop $0
!macroend

; Undoes what this run wrote: the settings of every view it began to set up, as they were
; before it (klvsetup --rollback), then, when no installation was registered before it, the
; files, the uninstaller and its entry. Over an earlier installation the files stay (they are
; that installation's, now of this version); the log says so.
Function RollBack
    !insertmacro KLV_LOG "Rolling back what this run wrote."
    FileClose $Log
    ; Out of the folders to remove: a process's current folder cannot be removed.
    SetOutPath $TEMP
    ${If} $SetUpX64 = 1
        !insertmacro KLV_SAVED_SETTINGS rollback "$X64Folder" x64
    ${EndIf}
    ${If} $SetUpX86 = 1
        !insertmacro KLV_SAVED_SETTINGS rollback "$INSTDIR" x86
    ${EndIf}
    ${If} $Fresh != 1
        !insertmacro KLV_OPEN_LOG "$INSTDIR\install.log"
        !insertmacro KLV_LOG "The settings are as before this run. The files stay: an \
            installation was registered before it, and they are this version's now; run the \
            installer again."
        FileClose $Log
        Return
    ${EndIf}
    !insertmacro KLV_REMOVE_EVERYTHING
FunctionEnd

; A file that could not be written ends the run here.
Function .onInstFailed
    Call RollBack
FunctionEnd

Section "KLVDMI, its tools and the reference provider" SectionRuntime
    SectionIn RO
    Call CheckFolders
    SetOutPath "$INSTDIR"
    !insertmacro KLV_OPEN_LOG "$INSTDIR\install.log"
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    !insertmacro KLV_LOG "== KLVDMI ${KLV_PRODUCT_VERSION} setup, $2-$1-$0 $4:$5:$6"
    !insertmacro KLV_LOG "Folder: $INSTDIR"
    StrCpy $Target $INSTDIR
    !insertmacro KLV_SHARED_RUNTIME_FILES KLV_INSTALL_FILE
    !insertmacro KLV_X86_RUNTIME_FILES KLV_INSTALL_FILE
SectionEnd

!ifdef KLV_X64
Section "The x64 library, tools and provider, in Program Files\KLVDMI" SectionX64
    SectionIn RO
    !insertmacro KLV_LOG "Folder of the x64 files: $X64Folder"
    StrCpy $Target $X64Folder
    !insertmacro KLV_SHARED_RUNTIME_FILES KLV_INSTALL_FILE
    !insertmacro KLV_X64_RUNTIME_FILES KLV_INSTALL_FILE
SectionEnd
!endif

Section "Development files (header, import libraries, CMake package)" SectionDevelopment
    StrCpy $Target $INSTDIR
    !insertmacro KLV_SHARED_DEVELOPMENT_FILES KLV_INSTALL_FILE
    !insertmacro KLV_X86_DEVELOPMENT_FILES KLV_INSTALL_FILE
!ifdef KLV_X64
    ${If} $X64Folder != ""
        StrCpy $Target $X64Folder
        !insertmacro KLV_SHARED_DEVELOPMENT_FILES KLV_INSTALL_FILE
        !insertmacro KLV_X64_DEVELOPMENT_FILES KLV_INSTALL_FILE
    ${EndIf}
!endif
SectionEnd

Section "-Uninstaller and set-up"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    ${If} $X64Folder != ""
        ${GetSize} "$X64Folder" "/S=0K" $1 $2 $3
        IntOp $0 $0 + $1
        WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "InstallLocationX64" "$X64Folder"
    ${EndIf}
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "DisplayName" "KLVDMI"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "DisplayVersion" "${KLV_PRODUCT_VERSION}"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "Publisher" "${KLV_PUBLISHER}"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "Contact" "${KLV_PUBLISHER}"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "HelpLink" "${KLV_HELP_LINK}"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "URLInfoAbout" "${KLV_ABOUT_LINK}"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM32 "${KLV_UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM32 "${KLV_UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM32 "${KLV_UNINSTALL_KEY}" "NoRepair" 1
    !insertmacro KLV_LOG "Uninstaller $INSTDIR\uninstall.exe, registered under HKLM\${KLV_UNINSTALL_KEY}"

    !insertmacro KLV_USE_VIEW 32 "$INSTDIR\bin\x86"
    Call SetUpView
    ${If} $X64Folder != ""
        !insertmacro KLV_USE_VIEW 64 "$X64Folder\bin\x64"
        Call SetUpView
    ${EndIf}
    ; Every view is set up: what klvsetup saved for a rollback is forgotten.
    ${If} $SetUpX64 = 1
        !insertmacro KLV_SAVED_SETTINGS commit "$X64Folder" x64
    ${EndIf}
    !insertmacro KLV_SAVED_SETTINGS commit "$INSTDIR" x86
    !insertmacro KLV_LOG "Done."
    FileClose $Log
SectionEnd

; Refuses, before anything is written, while a Windows Installer package of KLVDMI is
; installed (its marker names the product): one installation owns a bitness's files and values.
!define KLV_PACKAGE_MARKER_KEY "SOFTWARE\Tavrin Corporation\KLVDMI"
Function CheckNoPackage
    SetRegView 32
    ReadRegStr $0 HKLM "${KLV_PACKAGE_MARKER_KEY}" "SetUpBy"
    ReadRegStr $1 HKLM "${KLV_PACKAGE_MARKER_KEY}" "InstallDir"
    ${If} $0 == ""
    ${AndIf} ${RunningX64}
        SetRegView 64
        ReadRegStr $0 HKLM "${KLV_PACKAGE_MARKER_KEY}" "SetUpBy"
        ReadRegStr $1 HKLM "${KLV_PACKAGE_MARKER_KEY}" "InstallDir"
        SetRegView 32
    ${EndIf}
    ${If} $0 != ""
        !insertmacro KLV_REFUSE "KLVDMI is installed by its Windows Installer package (product \
            $0, in $1). Remove that installation first (msiexec /x $0), then run this \
            installer again."
    ${EndIf}
FunctionEnd

; After the sections, whose numbers it uses.
Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NEWKEY" $1
    StrCpy $NewKey 1
    ${If} ${Errors}
        StrCpy $NewKey 0
    ${EndIf}

    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        StrCpy $1 ${KLV_EXIT_NEEDS_ADMINISTRATOR}
        Push "KLVDMI setup needs administrator rights; this account is not an administrator. \
              Nothing was installed or changed."
        Call Fail
    ${EndIf}
    !insertmacro KLV_TAKE_MUTEX ""
    Call CheckNoPackage
    ClearErrors
    ReadRegStr $0 HKLM32 "${KLV_UNINSTALL_KEY}" "UninstallString"
    StrCpy $Fresh 0
    ${If} $0 == ""
        StrCpy $Fresh 1
    ${EndIf}
    StrCpy $SetUpX86 0
    StrCpy $SetUpX64 0
    ; Every view the installation sets up must be writable before anything is written.
    !insertmacro KLV_USE_VIEW 32 ""
    Call CheckRegistryRights

    StrCpy $X64Folder ""
!ifdef KLV_X64
    ${If} ${RunningX64}
        StrCpy $X64Folder "$PROGRAMFILES64\KLVDMI"
        !insertmacro KLV_USE_VIEW 64 ""
        Call CheckRegistryRights
    ${Else}
        ; 32-bit Windows runs no x64 program: the x86 part only.
        !insertmacro UnselectSection ${SectionX64}
        SectionSetText ${SectionX64} ""
    ${EndIf}
!endif
FunctionEnd

; ---- Uninstallation ----------------------------------------------------------------------

Function un.onInit
    !insertmacro KLV_TAKE_MUTEX "un."
FunctionEnd

; Removes, in the current view, through klvsetup --uninstall, each value this installation
; recorded that still holds what it wrote, and the keys it created when they are empty; the
; log says what was removed and what was kept, and why. A failure puts back, through klvsetup
; --rollback, what this run took from either view, and ends the uninstall before any file is
; removed, so that it can run again.
Function un.RemoveSetUp
    ${IfNot} ${FileExists} "${KLV_RECORD}"
        !insertmacro KLV_LOG "No uninstall record ${KLV_RECORD}: the settings of the \
            $View-bit view are left as they are."
        Return
    ${EndIf}
    !insertmacro KLV_LOG "The $View-bit registry view: HKLM\${KLV_LOCATION_KEY}"
    FileClose $Log
    nsExec::ExecToStack '"$ToolsFolder\klvsetup.exe" --uninstall --record "${KLV_RECORD}" \
        --log "${KLV_UNINSTALL_LOG}"'
    Pop $6
    Pop $7
    !insertmacro KLV_OPEN_LOG "${KLV_UNINSTALL_LOG}"
    DetailPrint $7
    ${If} $6 != 0
        !insertmacro KLV_LOG "klvsetup.exe --uninstall ended with $6; the settings this run \
            took are put back and no file was removed."
        FileClose $Log
        ${If} $X64Folder != ""
            !insertmacro KLV_SAVED_SETTINGS rollback "$X64Folder" x64
        ${EndIf}
        !insertmacro KLV_SAVED_SETTINGS rollback "$INSTDIR" x86
        StrCpy $1 ${KLV_EXIT_FAILED}
        ${If} $6 = 3
            StrCpy $1 ${KLV_EXIT_NEEDS_ADMINISTRATOR}
        ${EndIf}
        Push "KLVDMI uninstall stopped: klvsetup.exe --uninstall ended with $6:$\r$\n$7"
        Call un.Fail
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Delete "${KLV_UNINSTALL_LOG}"
    !insertmacro KLV_OPEN_LOG "${KLV_UNINSTALL_LOG}"
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    !insertmacro KLV_LOG "== KLVDMI ${KLV_PRODUCT_VERSION} uninstall, $2-$1-$0 $4:$5:$6"
    !insertmacro KLV_LOG "Folder: $INSTDIR"
    ReadRegStr $X64Folder HKLM32 "${KLV_UNINSTALL_KEY}" "InstallLocationX64"
    !insertmacro KLV_USE_VIEW 32 "$INSTDIR\bin\x86"
    Call un.RemoveSetUp
    ${If} $X64Folder != ""
        !insertmacro KLV_USE_VIEW 64 "$X64Folder\bin\x64"
        Call un.RemoveSetUp
        !insertmacro KLV_SAVED_SETTINGS commit "$X64Folder" x64
    ${EndIf}
    !insertmacro KLV_SAVED_SETTINGS commit "$INSTDIR" x86
    !insertmacro KLV_REMOVE_EVERYTHING
    !insertmacro KLV_LOG "Done."
    FileClose $Log
SectionEnd
