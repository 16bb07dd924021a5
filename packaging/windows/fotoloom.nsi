; Per-user installer of the Windows client (no administrator rights).
;
; makensis -DNAME=... -DIDENTIFIER=... -DPUBLISHER=... -DVERSION=1.2.3
;          -DVERSION_QUAD=1.2.3.0 -DEXE=path/to/fotoloom.exe
;          -DLOADER=path/to/WebView2Loader.dll -DOUTFILE=setup.exe fotoloom.nsi
;
; Installer command line (switches before /ARGS, in any order):
;   /S        silent: no window at all
;   /P        passive: only the progress page, nothing to answer
;   /R        start the application when the installation is done
;   /UPDATE   update over an existing installation: its folder is kept, the
;             user's data and start-at-login entry are never touched, and a
;             running copy is given time to exit before it is ended
;   /ARGS ... everything after it, as written, is the command line the
;             application is started with (/R)
;   /D=dir    installation folder of a first installation (last, unquoted)
; Uninstaller: /S silent; /PURGE also removes the user's data folder.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!ifndef NAME | IDENTIFIER | PUBLISHER | VERSION | VERSION_QUAD | EXE | LOADER | OUTFILE
  !error "NAME, IDENTIFIER, PUBLISHER, VERSION, VERSION_QUAD, EXE, LOADER and OUTFILE must be defined"
!endif

!define EXE_NAME "fotoloom.exe"
!define LOADER_NAME "WebView2Loader.dll"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Seconds a running copy gets to exit by itself before it is ended.
!define GRACE_UPDATE 15
!define GRACE_INSTALL 3

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var Switches   ; the part of the command line before /ARGS
Var AppArgs    ; the part after it, handed to the application unchanged
Var Passive
Var Restart
Var Update
Var Purge

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessInteractive
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- command line --------------------------------------------------------

; Splits the parameters at the first /ARGS token outside quotes:
; $Switches gets what comes before it, $AppArgs what follows it.
!macro DEFINE_SPLIT_PARAMETERS un
Function ${un}SplitParameters
  Push $0 ; parameters
  Push $1 ; index
  Push $2 ; character
  Push $3 ; inside quotes
  Push $4 ; candidate
  ${${un}GetParameters} $0
  StrCpy $Switches $0
  StrCpy $AppArgs ""
  StrCpy $1 0
  StrCpy $3 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ${If} $2 == '"'
      IntOp $3 $3 !
    ${ElseIf} $3 == 0
      ; A token starts here when the previous character is a space.
      IntOp $4 $1 - 1
      StrCpy $4 $0 1 $4
      ${If} $1 == 0
      ${OrIf} $4 == " "
        StrCpy $4 $0 6 $1
        ${If} $4 == "/ARGS "
        ${OrIf} $4 == "/ARGS"
          StrCpy $Switches $0 $1
          IntOp $1 $1 + 6
          StrCpy $AppArgs $0 "" $1
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Pushes 1 when the switch on the stack is one of the tokens of $Switches
; (letter case ignored), 0 otherwise.
Function ${un}HasSwitch
  Exch $0 ; the switch, padded below
  Push $1 ; $Switches, padded
  Push $2 ; length of the padded switch
  Push $3 ; position
  Push $4 ; piece
  StrCpy $0 " $0 "
  StrCpy $1 " $Switches "
  StrLen $2 $0
  StrCpy $3 0
  ${Do}
    StrCpy $4 $1 $2 $3
    ${If} $4 == ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    ${If} $4 == $0
      StrCpy $0 1
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DEFINE_SPLIT_PARAMETERS ""
!insertmacro DEFINE_SPLIT_PARAMETERS "un."

!macro SWITCH un name var
  Push "${name}"
  Call ${un}HasSwitch
  Pop ${var}
!macroend

; --- a running copy ------------------------------------------------------

; Waits until the installed executable is no longer running (Windows keeps
; a running image from being opened for writing). After the grace period
; on the stack (seconds) every copy still running is ended, and the wait
; goes on as long again. Sets the error flag if the file stays in use.
!macro DEFINE_WAIT_FOR_APP un
Function ${un}WaitForApp
  Exch $0 ; grace period, in tenths of a second below
  Push $1 ; tenths waited
  Push $2 ; file handle
  IntOp $0 $0 * 10
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
      ClearErrors
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $2 "$INSTDIR\${EXE_NAME}" a
    ${IfNot} ${Errors}
      FileClose $2
      ${Break}
    ${EndIf}
    ${If} $1 == $0
      DetailPrint "Closing the running ${NAME}"
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE_NAME}'
      Pop $2
    ${EndIf}
    IntOp $2 $0 * 2
    ${If} $1 >= $2
      SetErrors
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_FOR_APP ""
!insertmacro DEFINE_WAIT_FOR_APP "un."

; --- installer -----------------------------------------------------------

Function .onInit
  SetShellVarContext current
  Call SplitParameters
  !insertmacro SWITCH "" "/P" $Passive
  !insertmacro SWITCH "" "/R" $Restart
  !insertmacro SWITCH "" "/UPDATE" $Update
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipUnlessInteractive
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetDetailsPrint both
  ${If} $Update == 1
    Push ${GRACE_UPDATE}
  ${Else}
    Push ${GRACE_INSTALL}
  ${EndIf}
  Call WaitForApp
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "${NAME} is still running and cannot be replaced." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${EXE_NAME}" "${EXE}"
  File "/oname=${LOADER_NAME}" "${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $Restart == 1
    Exec '"$INSTDIR\${EXE_NAME}" $AppArgs'
  ${EndIf}
SectionEnd

; --- uninstaller ---------------------------------------------------------

Function un.onInit
  SetShellVarContext current
  Call un.SplitParameters
  !insertmacro SWITCH "un." "/PURGE" $Purge
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Push ${GRACE_INSTALL}
  Call un.WaitForApp
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "${NAME} is still running and cannot be removed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${LOADER_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"

  ; The settings, the signed-in session and the web view's profile stay
  ; unless the user asks for them to go.
  ${If} $Purge != 1
  ${AndIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION \
      "Also remove your ${NAME} settings and sign-in data?" /SD IDNO IDNO keep
    StrCpy $Purge 1
    keep:
  ${EndIf}
  ${If} $Purge == 1
    RMDir /r "$APPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
