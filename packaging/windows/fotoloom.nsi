; Installer of the Windows client: for the installing user (no administrator
; rights), or with /ALLUSERS for every user of the machine.
;
; makensis -DNAME=... -DIDENTIFIER=... -DPUBLISHER=... -DVERSION=1.2.3
;          -DVERSION_QUAD=1.2.3.0 -DEXE=path/to/fotoloom.exe -DEXE_SIZE=bytes
;          -DLOADER=path/to/WebView2Loader.dll -DLOADER_SIZE=bytes
;          -DOUTFILE=setup.exe [-DSIGN_UNINSTALLER=command] fotoloom.nsi
;
; SIGN_UNINSTALLER, given a file's path after it, signs that file in place:
; makensis runs it on the uninstaller before packing it, and the installer
; writes that signed uninstaller out as it is (NSIS 3.08 and later).
;
; Installer command line (switches before /ARGS, in any order):
;   /S        silent: no window at all
;   /P        passive: only the progress page, nothing to answer
;   /R        start the application when the installation is done
;   /UPDATE   update over an existing installation: its folder is kept and
;             the user's data and start-at-login entry are never touched
;   /ARGS ... everything after it, as written, is the command line the
;             application is started with (/R)
;   /ALLUSERS for every user of the machine (an administrator or a deployment
;             tool running as SYSTEM): into Program Files, with the machine's
;             Apps entry and all users' Start menu shortcut; so is a /D
;             folder under Program Files. The start-at-login entry and the
;             data stay each user's own.
;   /D=dir    installation folder of a first installation (last, unquoted)
; Uninstaller: /S silent; /PURGE also removes the user's data folder. It
; removes an installation for all users when that is what it belongs to.
;
; The protocol with the running copy and the new one (the event, the kept
; copy, failed-update.txt and update.log) is written down once, in
; tray-base/updater/include/tray_base/updater/hand_over.hpp. What this
; installer adds to it: an installation never leaves a mix of old and new
; files, nor no client:
; - the new files are written into a staging folder inside the installation
;   folder and checked (size, and the executable's version) while the old
;   ones still run; a file that cannot be written fails the installation;
; - only then is our own copy closed (the one running from this folder, by
;   its program's path: copies installed elsewhere are left alone), and
;   ended only past GRACE seconds (a line in update.log then says so); then
;   the old files are kept aside in PREVIOUS, and each new file moved over
;   its old one in one step;
; - with /R over an earlier version, the new version's start is checked
;   within HEALTH_WAIT_MS;
; - on any failure the old files go back, the old version is started again
;   (/R), the failure is recorded, and the installer ends with status 3.
; The user's data folder is never touched by an installation.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!ifndef NAME | IDENTIFIER | PUBLISHER | VERSION | VERSION_QUAD | EXE | EXE_SIZE | LOADER | LOADER_SIZE | OUTFILE
  !error "NAME, IDENTIFIER, PUBLISHER, VERSION, VERSION_QUAD, EXE, EXE_SIZE, LOADER, LOADER_SIZE and OUTFILE must be defined"
!endif

!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER} "%1"' = 0
!endif

!define EXE_NAME "fotoloom.exe"
!define LOADER_NAME "WebView2Loader.dll"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROGRAM_KEY "Software\${IDENTIFIER}"
; Seconds a running copy gets to end once asked to quit before it is ended:
; running_copy_quit_grace in shell/win32 (tests/tree checks that they agree).
!define GRACE 15
; How long a new version has to show that it starts.
!define HEALTH_WAIT_MS 30000
!define HEALTH_WAIT_TEXT "30 s"
; Inside the installation folder: the new files until they are moved in,
; and the old ones until the new version has started.
!define STAGING ".update-new"
!define PREVIOUS ".update-previous"
; The update log and the record of a failed version.
!define STATE_DIR "$LOCALAPPDATA\${IDENTIFIER}"
!define UPDATE_LOG "update.log"
!define FAILED_RECORD "failed-update.txt"

; The executable's version as GetDLLVersion gives it.
!getdllversion "${EXE}" EXE_V_
!define /math EXE_MS_HIGH ${EXE_V_1} << 16
!define /math EXE_VERSION_MS ${EXE_MS_HIGH} | ${EXE_V_2}
!define /math EXE_LS_HIGH ${EXE_V_3} << 16
!define /math EXE_VERSION_LS ${EXE_LS_HIGH} | ${EXE_V_4}

; Windows API values.
!define TH32CS_SNAPPROCESS 2
!define PROCESS_QUERY_END 0x101001 ; QUERY_LIMITED_INFORMATION | TERMINATE | SYNCHRONIZE
!define MOVE_REPLACING 9 ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
!define CREATE_SUSPENDED 4
!define HWND_MESSAGE -3
; The application's message-only window, named after its identifier
; (shell/win32): WM_CLOSE to it makes the application quit as its tray's
; Quit does.
!define DISPATCHER_CLASS "FotoloomShellDispatcher"
; A copy released before its dispatcher heard that request understands its
; tray's Quit command: WM_COMMAND with Quit's place in the tray menu (Show,
; -, Start Minimised, -, Refresh, -, Check for Updates, Version, Quit in
; every release) to its tray window.
!define TRAY_CLASS "FotoloomShellTray"
!define TRAY_QUIT_COMMAND 9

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
Var OldVersion    ; the version installed before, empty for a first installation
Var Reason        ; why the installation failed; empty while all goes well
Var Swapping      ; 1 once new files may have replaced old ones
Var Swapped       ; how many of the files (in their order) have been replaced
Var Size          ; FileSize's answer
Var PutBackFailed ; 1 when a kept file could not go back
Var StartFailure  ; StartApp's answer
Var AllUsers      ; 1: installed for every user of the machine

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

; --- our own running copy ---------------------------------------------------

; Asks the process whose id is on the stack to quit: WM_CLOSE to its
; dispatcher window, and its tray's Quit command to its tray window, which
; every released copy understands. Another program's windows of the same
; names are left alone.
!macro DEFINE_OUR_COPIES un
Function ${un}AskToQuit
  Exch $0 ; process id
  Push $1 ; window
  Push $2 ; its process id
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p r1, w "${DISPATCHER_CLASS}", w "${IDENTIFIER}") p .r1'
    ${If} $1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    ${If} $2 = $0
      System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
    ${EndIf}
  ${Loop}
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r1, w "${TRAY_CLASS}", p 0) p .r1'
    ${If} $1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    ${If} $2 = $0
      System::Call 'user32::PostMessageW(p r1, i ${WM_COMMAND}, p ${TRAY_QUIT_COMMAND}, p 0)'
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Pushes how many running processes have $INSTDIR\fotoloom.exe as their
; program; with "ask" on the stack instead of "count", also asks each of
; them to quit, with "end" ends each of them. Copies installed in other
; folders are never touched.
Function ${un}OurCopies
  Exch $0 ; "count", "ask" or "end", then the result
  Push $1 ; snapshot
  Push $2 ; process entry
  Push $3 ; more entries, process id
  Push $4 ; process handle
  Push $5 ; its program
  Push $6 ; found
  Push $7 ; our program
  StrCpy $6 0
  StrCpy $7 "$INSTDIR\${EXE_NAME}"
  System::Call 'kernel32::CreateToolhelp32Snapshot(i ${TH32CS_SNAPPROCESS}, i 0) p .r1'
  ${If} $1 P<> -1
    ; PROCESSENTRY32W: 568 bytes on x64, its size first, the process id at 8.
    System::Alloc 568
    Pop $2
    System::Call '*$2(i 568)'
    System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
    ${DoWhile} $3 <> 0
      System::Call '*$2(i, i, i .r3)'
      System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_END}, i 0, i r3) p .r4'
      ${If} $4 P<> 0
        StrCpy $5 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN})'
        ${If} $5 == $7
          IntOp $6 $6 + 1
          ${If} $0 == "ask"
            Push $3
            Call ${un}AskToQuit
          ${ElseIf} $0 == "end"
            System::Call 'kernel32::TerminateProcess(p r4, i 1)'
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r4)'
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
    ${Loop}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $0 $6
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Waits until our copy is no longer running. It is asked to quit, every
; half second (a copy still starting has no window yet), and gets the grace
; period on the stack (seconds) to end by itself (the updater's copy ends
; as soon as it has started the installer); then each of our copies still
; running is ended, and the wait goes on as long again. Sets the error flag
; if one stays.
Function ${un}CloseOurCopy
  Exch $0 ; grace period, in tenths of a second below
  Push $1 ; tenths waited
  Push $2
  Push $3
  IntOp $0 $0 * 10
  StrCpy $1 0
  ${Do}
    IntOp $3 $1 % 5
    ${If} $3 == 0
    ${AndIf} $1 < $0
      Push "ask"
    ${Else}
      Push "count"
    ${EndIf}
    Call ${un}OurCopies
    Pop $2
    ${If} $2 == 0
      ClearErrors
      ${Break}
    ${EndIf}
    ${If} $1 == $0
      DetailPrint "Closing the running ${NAME}"
      Push "end"
      Call ${un}OurCopies
      Pop $2
      !if "${un}" == ""
        ${If} $2 > 0
          Push "the running ${NAME} did not quit when asked and was ended"
          Call LogLine
        ${EndIf}
      !endif
    ${EndIf}
    IntOp $2 $0 * 2
    ${If} $1 >= $2
      SetErrors
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_OUR_COPIES ""
!insertmacro DEFINE_OUR_COPIES "un."

; --- the update log and the failure record -----------------------------------

; Appends one dated line (on the stack) to the update log in the local
; application data folder, where the user and support find it.
; The shortcut on the stack carries the AppUserModelID the program names
; itself with (its identifier), so that its window groups with the pinned
; shortcut: System.AppUserModel.ID, {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3} 5,
; set through the link's IPropertyStore. A failure leaves the shortcut as
; it is.
Function SetShortcutAppUserModelID
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r7"
  ${If} $7 = 0
    System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r7"
    ${If} $7 = 0
      System::Call "$2->5(w r0, i 2) i .r7"
      System::Call "$1->0(g '{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}', *p .r3) i .r7"
      ${If} $7 = 0
        System::Call "shlwapi::SHStrDupW(w '${IDENTIFIER}', *p .r6) i .r7"
        System::Call "*(&g16 '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
        System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r5"
        System::Call "$3->6(p r4, p r5) i .r7"
        System::Call "$3->7() i .r7"
        System::Call "$2->6(p 0, i 1) i .r7"
        System::Free $4
        System::Free $5
        System::Call "ole32::CoTaskMemFree(p r6)"
        System::Call "$3->2()"
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function LogLine
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  CreateDirectory "${STATE_DIR}"
  ClearErrors
  FileOpen $1 "${STATE_DIR}\${UPDATE_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    ${GetTime} "" "L" $2 $3 $4 $5 $6 $7 $8
    FileWrite $1 "$4-$3-$2 $6:$7:$8 $0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Remembers that this version failed and why (two lines), so that the
; application does not install it again by itself. Written beside and
; renamed over, never left half-written.
Function RecordFailure
  Push $0
  Push $1
  Push $2
  CreateDirectory "${STATE_DIR}"
  StrCpy $1 "${STATE_DIR}\${FAILED_RECORD}.tmp"
  StrCpy $2 "${STATE_DIR}\${FAILED_RECORD}"
  ClearErrors
  FileOpen $0 $1 w
  ${IfNot} ${Errors}
    FileWrite $0 "${VERSION}$\r$\n$Reason$\r$\n"
    FileClose $0
    System::Call 'kernel32::MoveFileExW(w r1, w r2, i ${MOVE_REPLACING})'
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; --- new files beside the old ones -------------------------------------------

; Moves the file $R0 over $R1 in one step, retrying for about two seconds
; while another program holds either of them. Sets the error flag, and
; $R2 to the system's error code, when it cannot.
Function MoveOver
  Push $R3
  Push $R4
  StrCpy $R4 0
  ${Do}
    System::Call 'kernel32::MoveFileExW(w R0, w R1, i ${MOVE_REPLACING}) i .R3 ?e'
    Pop $R2
    ${If} $R3 <> 0
      ClearErrors
      ${Break}
    ${EndIf}
    IntOp $R4 $R4 + 1
    ${If} $R4 >= 20
      SetErrors
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  Pop $R4
  Pop $R3
FunctionEnd

; The size in bytes of the file $R0 in $Size; -1 when it cannot be read.
Function FileSize
  Push $R1
  ClearErrors
  FileOpen $R1 $R0 r
  ${If} ${Errors}
    StrCpy $Size -1
  ${Else}
    FileSeek $R1 0 END $Size
    FileClose $R1
  ${EndIf}
  Pop $R1
FunctionEnd

!macro WRITTEN NAME
  ${If} ${Errors}
  ${AndIf} $Reason == ""
    StrCpy $Reason "${NAME} could not be written"
  ${EndIf}
!macroend

; Writes the new files into the staging folder inside the installation
; folder (the same volume, so that each is later put in place by a rename).
; A file that cannot be written fails the installation: no file is skipped.
Function StageFiles
  RMDir /r "$INSTDIR\${STAGING}"
  ClearErrors
  CreateDirectory "$INSTDIR\${STAGING}"
  ${If} ${Errors}
    StrCpy $Reason "the folder for the new files could not be made"
    Return
  ${EndIf}
  SetOutPath "$INSTDIR\${STAGING}"
  SetOverwrite try
  AllowSkipFiles off
  ClearErrors
  File "/oname=${EXE_NAME}" "${EXE}"
  !insertmacro WRITTEN "${EXE_NAME}"
  ClearErrors
  File "/oname=${LOADER_NAME}" "${LOADER}"
  !insertmacro WRITTEN "${LOADER_NAME}"
  ClearErrors
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"
  !insertmacro WRITTEN "${UNINSTALLER}"
  SetOutPath "$INSTDIR"
FunctionEnd

!macro VERIFY_SIZE NAME SIZE
  ${If} $Reason == ""
    StrCpy $R0 "$INSTDIR\${STAGING}\${NAME}"
    Call FileSize
    ${If} $Size != ${SIZE}
      StrCpy $Reason "${NAME} was not written whole"
    ${EndIf}
  ${EndIf}
!macroend

; Checks the staged files: each one whole, and the executable the version
; this installer carries.
Function VerifyStaged
  !insertmacro VERIFY_SIZE "${EXE_NAME}" ${EXE_SIZE}
  !insertmacro VERIFY_SIZE "${LOADER_NAME}" ${LOADER_SIZE}
  ${If} $Reason == ""
    StrCpy $R0 "$INSTDIR\${STAGING}\${UNINSTALLER}"
    Call FileSize
    ${If} $Size < 1
      StrCpy $Reason "${UNINSTALLER} was not written"
    ${EndIf}
  ${EndIf}
  ${If} $Reason == ""
    ClearErrors
    GetDLLVersion "$INSTDIR\${STAGING}\${EXE_NAME}" $R1 $R2
    ${If} ${Errors}
    ${OrIf} $R1 <> ${EXE_VERSION_MS}
    ${OrIf} $R2 <> ${EXE_VERSION_LS}
      StrCpy $Reason "${EXE_NAME} is not version ${VERSION}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; A newer version than this installer's stays: going back means removing
; it first, as with the MSI package. The installed executable's own version
; decides, not the Apps entry, which a user may have left behind.
Function RefuseOlder
  ${If} ${FileExists} "$INSTDIR\${EXE_NAME}"
    ClearErrors
    GetDLLVersion "$INSTDIR\${EXE_NAME}" $R1 $R2
    ${IfNot} ${Errors}
      StrCpy $R6 0
      ${If} $R1 U> ${EXE_VERSION_MS}
        StrCpy $R6 1
      ${ElseIf} $R1 = ${EXE_VERSION_MS}
      ${AndIf} $R2 U> ${EXE_VERSION_LS}
        StrCpy $R6 1
      ${EndIf}
      ${If} $R6 = 1
        IntOp $R3 $R1 >> 16
        IntOp $R4 $R1 & 0xFFFF
        IntOp $R5 $R2 >> 16
        StrCpy $Reason "${NAME} $R3.$R4.$R5 is installed, which is newer"
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

!macro KEEP_PREVIOUS NAME
  ${If} $Reason == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    StrCpy $R0 "$INSTDIR\${NAME}"
    StrCpy $R1 "$INSTDIR\${PREVIOUS}\${NAME}"
    System::Call 'kernel32::CreateHardLinkW(w R1, w R0, p 0) i .R2'
    ${If} $R2 = 0
      ClearErrors
      CopyFiles /SILENT "$R0" "$R1"
      ${If} ${Errors}
        StrCpy $Reason "${NAME} could not be kept for going back"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

!macro SWAP_IN NAME
  ${If} $Reason == ""
    StrCpy $R0 "$INSTDIR\${STAGING}\${NAME}"
    StrCpy $R1 "$INSTDIR\${NAME}"
    Call MoveOver
    ${If} ${Errors}
      StrCpy $Reason "${NAME} could not be replaced (error $R2)"
    ${Else}
      IntOp $Swapped $Swapped + 1
    ${EndIf}
  ${EndIf}
!macroend

!macro PUT_BACK NAME INDEX
  ${If} $1 == "kept"
  ${OrIf} $Swapped > ${INDEX}
    ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\${NAME}"
      StrCpy $R0 "$INSTDIR\${PREVIOUS}\${NAME}"
      StrCpy $R1 "$INSTDIR\${NAME}"
      Call MoveOver
      ${If} ${Errors}
        StrCpy $PutBackFailed 1
      ${EndIf}
    ${ElseIf} $1 == "all"
      Delete "$INSTDIR\${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

; Puts the kept previous files back, each over its replacement in one step.
; With "all" on the stack this installation is undone: each file it
; replaced goes back and a file it added goes. With "kept" every kept file
; goes back (an earlier installation that was cut short). The folder of
; kept files then goes, unless a file could not go back ($PutBackFailed);
; what remains of it (the link of a file another program holds) is the same
; as the installed file, and the next installation clears it.
Function PutBack
  Exch $1
  StrCpy $PutBackFailed 0
  !insertmacro PUT_BACK "${EXE_NAME}" 0
  !insertmacro PUT_BACK "${LOADER_NAME}" 1
  !insertmacro PUT_BACK "${UNINSTALLER}" 2
  ${If} $PutBackFailed == 0
    RMDir /r "$INSTDIR\${PREVIOUS}"
  ${EndIf}
  Pop $1
FunctionEnd

; Keeps the current files (hard links, else copies) in the folder of
; previous files, then moves each staged file over its old one in one step,
; so that every name always holds a whole file, old or new.
Function SwapIn
  RMDir /r "$INSTDIR\${PREVIOUS}"
  ClearErrors
  CreateDirectory "$INSTDIR\${PREVIOUS}"
  ${If} ${Errors}
    StrCpy $Reason "the folder for the previous files could not be made"
    Return
  ${EndIf}
  !insertmacro KEEP_PREVIOUS "${EXE_NAME}"
  !insertmacro KEEP_PREVIOUS "${LOADER_NAME}"
  !insertmacro KEEP_PREVIOUS "${UNINSTALLER}"
  ${If} $Reason != ""
    RMDir /r "$INSTDIR\${PREVIOUS}"
    Return
  ${EndIf}
  StrCpy $Swapping 1
  !insertmacro SWAP_IN "${EXE_NAME}"
  !insertmacro SWAP_IN "${LOADER_NAME}"
  !insertmacro SWAP_IN "${UNINSTALLER}"
FunctionEnd

; --- starting the application ------------------------------------------------

; Starts $INSTDIR\fotoloom.exe with the application's arguments. With
; $R9 = 1 it then waits, at most HEALTH_WAIT_MS, for the new process to
; signal the event named after it, which the application does once its
; window and tray are up; a process that ends first or stays silent is a
; failed start (and a silent one is ended). Sets $StartFailure to why it
; failed, empty when it started.
Function StartApp
  StrCpy $StartFailure ""
  System::Alloc 104 ; STARTUPINFOW, zeroed, its size first
  Pop $R0
  System::Call '*$R0(i 104)'
  System::Alloc 24 ; PROCESS_INFORMATION
  Pop $R1
  StrCpy $R2 "$INSTDIR\${EXE_NAME}"
  StrCpy $R3 '"$INSTDIR\${EXE_NAME}" $AppArgs'
  StrCpy $R4 "$INSTDIR"
  System::Call 'kernel32::CreateProcessW(w R2, w R3, p 0, p 0, i 0, i ${CREATE_SUSPENDED}, p 0, w R4, p R0, p R1) i .R5 ?e'
  Pop $R6
  ${If} $R5 = 0
    StrCpy $StartFailure "${EXE_NAME} could not be started (error $R6)"
  ${Else}
    System::Call '*$R1(p .R5, p .R6, i .R7)' ; process, thread, process id
    ${If} $R9 == 1
      StrCpy $R8 "Local\${IDENTIFIER}.started.$R7"
      System::Call 'kernel32::CreateEventW(p 0, i 1, i 0, w R8) p .R8'
    ${EndIf}
    System::Call 'kernel32::ResumeThread(p R6)'
    System::Call 'kernel32::CloseHandle(p R6)'
    ${If} $R9 == 1
      DetailPrint "Waiting for ${NAME} ${VERSION} to start"
      System::Call '*(p R8, p R5) p .R6'
      System::Call 'kernel32::WaitForMultipleObjects(i 2, p R6, i 0, i ${HEALTH_WAIT_MS}) i .R7'
      System::Free $R6
      ${If} $R7 = 1
        System::Call 'kernel32::GetExitCodeProcess(p R5, *i .R7)'
        StrCpy $StartFailure "${VERSION} ended at start with status $R7"
      ${ElseIf} $R7 <> 0
        System::Call 'kernel32::TerminateProcess(p R5, i 1)'
        System::Call 'kernel32::WaitForSingleObject(p R5, i 10000)'
        StrCpy $StartFailure "${VERSION} did not confirm its start within ${HEALTH_WAIT_TEXT}"
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R8)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R5)'
  ${EndIf}
  System::Free $R0
  System::Free $R1
FunctionEnd

; --- installer -----------------------------------------------------------

; The Apps entry, the shortcut and the record of the installation are the
; machine's for an installation for all users (SHCTX, $SMPROGRAMS); the
; update log and the start-at-login entry stay the user's.
!macro ENTRIES_CONTEXT un
Function ${un}UseEntriesContext
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ENTRIES_CONTEXT ""
!insertmacro ENTRIES_CONTEXT "un."

; Whether $INSTDIR lies in $0 (a folder); the answer in $0 (1 or 0).
Function InstDirUnder
  StrLen $1 "$0\"
  StrCpy $2 $INSTDIR $1
  ${If} $2 == "$0\"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call SplitParameters
  !insertmacro SWITCH "" "/ALLUSERS" $AllUsers
  StrCpy $0 $PROGRAMFILES64
  Call InstDirUnder
  ${If} $0 == 1
    StrCpy $AllUsers 1
  ${ElseIf} $AllUsers == 1
    ; The user's default folder (or their earlier installation's) is no
    ; place for every user's program.
    StrCpy $0 $LOCALAPPDATA
    Call InstDirUnder
    ${If} $0 == 1
      StrCpy $INSTDIR "$PROGRAMFILES64\${NAME}"
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Installing ${NAME} for all users needs an administrator." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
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

; The installation failed ($Reason): the previous files go back, the
; previous version is started again (/R) and the failure is recorded.
Function Fail
  DetailPrint "${NAME} ${VERSION} was not installed: $Reason"
  ${If} $Swapping == 1
    Push "all"
    Call PutBack
  ${EndIf}
  RMDir /r "$INSTDIR\${STAGING}"
  ${If} $OldVersion != ""
    Call RecordFailure
    Push "${VERSION} was not installed, $OldVersion kept: $Reason"
  ${Else}
    Push "${VERSION} was not installed: $Reason"
  ${EndIf}
  Call LogLine
  ${If} $Restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${EXE_NAME}"
    StrCpy $R9 0
    Call StartApp
  ${EndIf}
  ${If} $Update != 1
    MessageBox MB_OK|MB_ICONSTOP "${NAME} ${VERSION} could not be installed: $Reason" /SD IDOK
  ${EndIf}
  SetErrorLevel 3
  Quit
FunctionEnd

; The installer stopped on its own (a file it could not extract): the old
; files are all still in place.
Function .onInstFailed
  ${If} $Reason == ""
    StrCpy $Reason "the installer stopped"
  ${EndIf}
  Call Fail
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetDetailsPrint both
  Call UseEntriesContext
  ReadRegStr $OldVersion SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  SetShellVarContext current
  ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
    StrCpy $OldVersion ""
  ${EndIf}

  Call RefuseOlder
  ${If} $Reason != ""
    Call Fail
  ${EndIf}

  ; The new files are written and checked while the old ones still run.
  Call StageFiles
  ${If} $Reason == ""
    Call VerifyStaged
  ${EndIf}
  ${If} $Reason != ""
    Call Fail
  ${EndIf}

  Push ${GRACE}
  Call CloseOurCopy
  ${If} ${Errors}
    StrCpy $Reason "the running ${NAME} did not close"
    Call Fail
  ${EndIf}

  ; An earlier installation cut short (a power cut) left its kept files.
  ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\*.*"
    Push "kept"
    Call PutBack
    Push "files kept by an unfinished installation were put back"
    Call LogLine
  ${EndIf}

  Call SwapIn
  ${If} $Reason != ""
    Call Fail
  ${EndIf}
  RMDir /r "$INSTDIR\${STAGING}"

  ; A new version must show that it starts before the previous one goes.
  ${If} $Restart == 1
    ${If} $OldVersion != ""
      StrCpy $R9 1
    ${Else}
      StrCpy $R9 0
    ${EndIf}
    Call StartApp
    ${If} $StartFailure != ""
      StrCpy $Reason $StartFailure
      Call Fail
    ${EndIf}
  ${EndIf}
  RMDir /r "$INSTDIR\${PREVIOUS}"
  Delete "${STATE_DIR}\${FAILED_RECORD}"
  ${If} $OldVersion != ""
    Push "${VERSION} installed, replacing $OldVersion"
  ${Else}
    Push "${VERSION} installed"
  ${EndIf}
  Call LogLine

  Call UseEntriesContext
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
  Push "$SMPROGRAMS\${NAME}.lnk"
  Call SetShortcutAppUserModelID

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ; The installed program reads which package put it here: it updates
  ; through a package of the same kind only.
  WriteRegStr SHCTX "${PROGRAM_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${PROGRAM_KEY}" "InstalledBy" "nsis"
SectionEnd

; --- uninstaller ---------------------------------------------------------

Function un.onInit
  SetShellVarContext current
  Call un.SplitParameters
  !insertmacro SWITCH "un." "/PURGE" $Purge
  ; An installation for all users is the one the machine's entry names.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $AllUsers 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Push ${GRACE}
  Call un.CloseOurCopy
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "${NAME} is still running and cannot be removed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${LOADER_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Call un.UseEntriesContext
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegValue SHCTX "${PROGRAM_KEY}" "InstallLocation"
  DeleteRegValue SHCTX "${PROGRAM_KEY}" "InstalledBy"
  DeleteRegKey /ifempty SHCTX "${PROGRAM_KEY}"
  SetShellVarContext current
  DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
  Delete "${STATE_DIR}\${FAILED_RECORD}"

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
    RMDir /r "${STATE_DIR}"
  ${EndIf}
SectionEnd
