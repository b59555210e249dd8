; The Windows installer of KLVDMI. It puts the library, the sibling DLLs, the reference provider
; and the tools in place, sets the machine up through the installed klvsetup.exe (the provider's
; location and a fresh ProviderKey, each only where none is recorded, or a new key on /NEWKEY),
; logs what it did in install.log, and registers an uninstaller that removes the files it put in
; place and the registry values it recorded, and nothing else.
;
; The x86 files go into the chosen folder (Program Files (x86)\KLVDMI by default) and are set up
; in the 32-bit registry view. On 64-bit Windows, when the installer holds them, the x64 files go
; into Program Files\KLVDMI with the shared files (header, CMake package, README) beside them,
; and are set up in the 64-bit view through their own klvsetup.exe and provider.
;
; installer/make-installer.cmake (run by CPack) defines:
;   KLV_VERSION    the project's version, such as 1.0.0
;   KLV_PUBLISHER  the maker, as the version resource names it
;   KLV_FILES      the list of the staged files: the macros KLV_SHARED_RUNTIME_FILES,
;                  KLV_SHARED_DEVELOPMENT_FILES, KLV_X86_RUNTIME_FILES,
;                  KLV_X86_DEVELOPMENT_FILES and KLV_X86_FOLDERS (deepest first), and with
;                  KLV_X64 the same three for x64
;   KLV_X64        defined when the installer holds the x64 files
;   KLV_OUTFILE    the installer to write
;
; Command line: /S silent, /D=FOLDER the folder (last, unquoted), /NEWKEY a new ProviderKey.
; Exit codes: 0 installed, 1 cancelled, 2 failed, 3 administrator rights needed (nothing changed).

Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
AllowSkipFiles off

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh
!include x64.nsh

!define KLV_PRODUCT_VERSION "${KLV_VERSION}.0"
!define KLV_LOCATION_KEY "SOFTWARE\Tavrin Corporation\Shared Info\Shared DLLs"
!define KLV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KLVDMI"
!define KLV_EXIT_FAILED 2
!define KLV_EXIT_NEEDS_ADMINISTRATOR 3

; The values under the location key that the set-up may record, with their kind: the
; provider's location, or a key that /NEWKEY replaces. The uninstaller removes those that this
; installer recorded.
!macro KLV_RECORDED_VALUES MACRO
    !insertmacro ${MACRO} "vemora.dll" location
    !insertmacro ${MACRO} "ProviderKey" key
    !insertmacro ${MACRO} "ProviderKey256" key
!macroend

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

; ---- Log and messages --------------------------------------------------------------------

!macro KLV_LOG TEXT
    DetailPrint "${TEXT}"
    FileWrite $Log "${TEXT}$\r$\n"
!macroend

; Writes the text on the stack to standard error, when the caller gave this program one (a
; silent run from a script shows no window).
Function WriteToStandardError
    Exch $0
    Push $1
    System::Call "kernel32::GetStdHandle(i -12) p .r1"
    ${If} $1 != 0
    ${AndIf} $1 != -1
        FileWrite $1 "$0$\r$\n"
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; Shows the text on the stack (in a window unless silent, and on standard error), then ends
; the run with the exit code in $1.
Function Fail
    Exch $0
    MessageBox MB_ICONSTOP|MB_OK "$0" /SD IDOK
    Push $0
    Call WriteToStandardError
    SetErrorLevel $1
    Quit
FunctionEnd

; ---- Registry views ----------------------------------------------------------------------

!macro KLV_USE_VIEW BITS TOOLS
    SetRegView ${BITS}
    StrCpy $View ${BITS}
    StrCpy $ViewAccess 0x0200 ; KEY_WOW64_32KEY
    ${If} ${BITS} == 64
        StrCpy $ViewAccess 0x0100 ; KEY_WOW64_64KEY
    ${EndIf}
    StrCpy $ToolsFolder "${TOOLS}"
!macroend

; What the Uninstall key notes about a view: which values this installation recorded there,
; and the outermost key of the location's path that it created.
!define KLV_RECORDED_MARK "Recorded in the $View-bit view:"
!define KLV_CREATED_MARK "Key created in the $View-bit view"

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

; $0 := 1 when the location key holds the value NAME, else 0. A location counts
; when it is a text that is not empty; a key counts whatever it holds (its data is never read).
!macro KLV_IS_RECORDED NAME KIND
    ${If} ${KIND} == location
        ClearErrors
        ReadRegStr $0 HKLM "${KLV_LOCATION_KEY}" "${NAME}"
        ${If} ${Errors}
        ${OrIf} $0 == ""
            StrCpy $0 0
        ${Else}
            StrCpy $0 1
        ${EndIf}
    ${Else}
        Push "${NAME}"
        Call HasValue
        Pop $0
    ${EndIf}
!macroend

Function HasValue
    Exch $1
    Push $2
    Push $3
    StrCpy $3 0
    ${Do}
        ClearErrors
        EnumRegValue $2 HKLM "${KLV_LOCATION_KEY}" $3
        ${If} ${Errors}
        ${OrIf} $2 == ""
            StrCpy $1 0
            ${ExitDo}
        ${ElseIf} $2 == $1
            StrCpy $1 1
            ${ExitDo}
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    Pop $3
    Pop $2
    Exch $1
FunctionEnd

; Before klvsetup runs: a value that is not recorded (or a key, on /NEWKEY) is noted as this
; installation's. An earlier installation's note stays.
!macro KLV_NOTE_IF_RECORDING NAME KIND
    !insertmacro KLV_IS_RECORDED "${NAME}" ${KIND}
    ${If} $0 = 0
    ${OrIf} "${KIND}$NewKey" == "key1"
        WriteRegDWORD HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_RECORDED_MARK} ${NAME}" 1
    ${EndIf}
!macroend

; After klvsetup ran: a noted value that is absent was not recorded after all.
!macro KLV_FORGET_IF_ABSENT NAME KIND
    Push "${NAME}"
    Call HasValue
    Pop $0
    ${If} $0 = 0
        DeleteRegValue HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_RECORDED_MARK} ${NAME}"
    ${Else}
        ReadRegDWORD $0 HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_RECORDED_MARK} ${NAME}"
        ${If} $0 = 1
            !insertmacro KLV_LOG "Recorded by this installation (removed on uninstall): ${NAME}"
        ${Else}
            !insertmacro KLV_LOG "Recorded before this installation (kept on uninstall): ${NAME}"
        ${EndIf}
    ${EndIf}
!macroend

; Notes the outermost key of the location's path that does not exist yet, unless an earlier
; installation noted the keys it created.
Function NoteCreatedKeys
    ReadRegStr $1 HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_CREATED_MARK}"
    ${If} $1 != ""
        Return
    ${EndIf}
    StrCpy $1 "${KLV_LOCATION_KEY}"
    StrCpy $2 ""
    ${Do}
        ClearErrors
        EnumRegKey $3 HKLM $1 0
        ${IfNot} ${Errors}
            ${ExitDo}
        ${EndIf}
        StrCpy $2 $1
        ${GetParent} $1 $1
    ${LoopUntil} $1 == ""
    ${If} $2 != ""
        WriteRegStr HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_CREATED_MARK}" $2
    ${EndIf}
FunctionEnd

; Sets the current view up through its klvsetup.exe: the provider's location unless one is
; recorded, a fresh ProviderKey unless one is recorded or on /NEWKEY. The key never passes
; through this installer.
Function SetUpView
    !insertmacro KLV_LOG "Setting up the $View-bit registry view: HKLM\${KLV_LOCATION_KEY}"
    Call NoteCreatedKeys
    !insertmacro KLV_RECORDED_VALUES KLV_NOTE_IF_RECORDING

    StrCpy $5 ""
    !insertmacro KLV_IS_RECORDED "vemora.dll" location
    ${If} $0 = 0
        StrCpy $5 '--provider "$ToolsFolder\vemora.dll"'
    ${Else}
        ReadRegStr $0 HKLM "${KLV_LOCATION_KEY}" "vemora.dll"
        !insertmacro KLV_LOG "Provider location already recorded, kept: $0"
    ${EndIf}
    !insertmacro KLV_IS_RECORDED "ProviderKey" key
    ${If} $0 = 0
    ${OrIf} $NewKey = 1
        StrCpy $5 "$5 --random-key"
    ${Else}
        !insertmacro KLV_LOG "ProviderKey already recorded, kept (not shown)"
    ${EndIf}

    StrCpy $6 0
    ${If} $5 != ""
        !insertmacro KLV_LOG "Running $ToolsFolder\klvsetup.exe $5"
        nsExec::ExecToStack '"$ToolsFolder\klvsetup.exe" $5'
        Pop $6
        Pop $7
        DetailPrint $7
        FileWrite $Log $7
    ${EndIf}
    !insertmacro KLV_RECORDED_VALUES KLV_FORGET_IF_ABSENT

    ${If} $6 != 0
        !insertmacro KLV_LOG "The set-up failed: klvsetup.exe ended with $6."
        FileClose $Log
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

Section "KLVDMI, its tools and the reference provider" SectionRuntime
    SectionIn RO
    SetOutPath "$INSTDIR"
    FileOpen $Log "$INSTDIR\install.log" a
    FileSeek $Log 0 END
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
    !insertmacro KLV_LOG "Done."
    FileClose $Log
SectionEnd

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

!macro KLV_REMOVE_FILE FOLDER NAME SOURCE
    Delete "$Target${FOLDER}\${NAME}"
!macroend

!macro KLV_REMOVE_FOLDER FOLDER
    RMDir "$Target${FOLDER}"
!macroend

!macro KLV_REMOVE_IF_RECORDED NAME KIND
    ReadRegDWORD $0 HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_RECORDED_MARK} ${NAME}"
    ${If} $0 = 1
        DeleteRegValue HKLM "${KLV_LOCATION_KEY}" "${NAME}"
        DetailPrint "Removed ${NAME} from HKLM\${KLV_LOCATION_KEY}"
    ${EndIf}
!macroend

; Removes, in the current view, the values this installation recorded and, when they are left
; empty, the keys it created.
Function un.RemoveSetUp
    !insertmacro KLV_RECORDED_VALUES KLV_REMOVE_IF_RECORDED
    ReadRegStr $1 HKLM32 "${KLV_UNINSTALL_KEY}" "${KLV_CREATED_MARK}"
    ${If} $1 == ""
        Return
    ${EndIf}
    StrCpy $2 "${KLV_LOCATION_KEY}"
    ${Do}
        DeleteRegKey /ifnosubkeys /ifnovalues HKLM $2
        ${If} $2 == $1
            ${ExitDo}
        ${EndIf}
        ${GetParent} $2 $2
    ${LoopUntil} $2 == ""
FunctionEnd

Section "Uninstall"
    !insertmacro KLV_USE_VIEW 32 ""
    Call un.RemoveSetUp
    ReadRegStr $X64Folder HKLM32 "${KLV_UNINSTALL_KEY}" "InstallLocationX64"
    ${If} $X64Folder != ""
        !insertmacro KLV_USE_VIEW 64 ""
        Call un.RemoveSetUp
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
    Delete "$INSTDIR\install.log"
    Delete "$INSTDIR\uninstall.exe"
    !insertmacro KLV_X86_FOLDERS KLV_REMOVE_FOLDER
    RMDir "$INSTDIR"
    ; DeleteRegKey removes the key itself in the view SetRegView set, whatever the root says.
    SetRegView 32
    DeleteRegKey HKLM32 "${KLV_UNINSTALL_KEY}"
SectionEnd
