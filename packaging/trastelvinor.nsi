; The Windows installer of the command line: trastelvinor-setup.exe.
;   makensis -DVERSION=2.4.1 -DDIST=<dist folder of scripts/build-windows> -DOUTFILE=<setup.exe> trastelvinor.nsi
; (DIST holds installed-files.nsh, the Delete lines of its packs and examples).
; Installs for the current user (no administrator needed) into
; %LOCALAPPDATA%\Programs\Trastelvinor: the program, the language packs, the README, the
; examples and an uninstaller. The component "Add to PATH" (off unless chosen; /ADDTOPATH
; on a silent install: setup.exe /S /ADDTOPATH /D=C:\Folder) puts the folder on the user's
; PATH; the uninstaller takes it off again.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Trastelvinor"

Name "Trastelvinor ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Trastelvinor"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Trastelvinor"
VIAddVersionKey "FileDescription" "Trastelvinor setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Trastelvinor developers"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Trastelvinor command line (required)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${DIST}/trastelvinor-cli.exe"
  File "${DIST}/*.pck"
  File "${DIST}/README.md"
  SetOutPath "$INSTDIR\examples"
  File "${DIST}/examples/*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Trastelvinor ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Trastelvinor developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's PATH is read and written whole; one longer than the installer's strings is
; left as it is (with a note) rather than cut.
Section /o "Add to PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  StrLen $1 $0
  ${If} $1 > 900
    DetailPrint "PATH is too long to change here: add $INSTDIR to it by hand"
    Return
  ${EndIf}
  StrCpy $3 0
  ${If} "$0" == "$INSTDIR"
    StrCpy $3 1
  ${Else}
    ${WordFind} ";$0;" ";$INSTDIR;" "E+1{" $2
    ${IfNot} ${Errors}
      StrCpy $3 1
    ${EndIf}
  ${EndIf}
  ${If} $3 == 0
    ${If} "$0" == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKCU "Environment" "Path" "$0"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} "$0" "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKCU "Environment" "Path"
    StrLen $2 $1
    ${If} $2 <= 1000
      ; Takes the folder off wherever it stands: alone, first, last or between others.
      ${WordReplace} ";$1;" ";$INSTDIR;" ";" "+" $1
      ${WordReplace} "$1" ";;" ";" "+" $1
      StrCpy $3 $1 1
      ${If} $3 == ";"
        StrCpy $1 $1 "" 1
      ${EndIf}
      StrCpy $3 $1 1 -1
      ${If} $3 == ";"
        StrCpy $1 $1 -1
      ${EndIf}
      ${If} $1 == ""
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" "$1"
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
  ${EndIf}
  ; Only the files the installer put there: a user's own packs or scans stay.
  Delete "$INSTDIR\trastelvinor-cli.exe"
  Delete "$INSTDIR\README.md"
  !include "${DIST}/installed-files.nsh"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
