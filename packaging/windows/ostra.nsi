; The Windows installer: makensis -DVERSION=x.y.z -DBUILD=<folder of the programs>
;   -DSOURCE=<source folder> -DOUTFILE=<installer> ostra.nsi
; /S installs silently; /PATH also chooses the PATH component (off unless chosen).
; Installs the window, the command line and the manual into Program Files for every user; the
; uninstaller takes exactly those files away again, never the settings files the window writes in
; its working folder.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Ostra Download Tool"
!define PUBLISHER "Ostra developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostra"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The station's window, beside it: the same program and working folder, with --station, and the
; program's second icon (the station window's).
!define STATION_SHORTCUT "$SMPROGRAMS\Ostra Station.lnk"
!define UNINSTALLER "uninstall.exe"
; Which optional parts were chosen, for the uninstaller.
!define PATH_VALUE "AddedToPath"
; The window keeps its settings file in its working folder: the shared documents, which every
; user may write (Program Files is not theirs). The shortcut and the Finish page start it there.
!define WORK_FOLDER "$DOCUMENTS"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ostra"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunTool
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}" SectionMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BUILD}/ostra-tool.exe"
  File "${BUILD}/ostra.exe"
  File "/oname=README.txt" "${BUILD}/README.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcut's working folder is the output folder of the moment.
  SetOutPath "${WORK_FOLDER}"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\ostra-tool.exe" "" "$INSTDIR\ostra-tool.exe" 0 \
    SW_SHOWNORMAL "" "Write firmware into a device over a serial cable"
  CreateShortCut "${STATION_SHORTCUT}" "$INSTDIR\ostra-tool.exe" "--station" "$INSTDIR\ostra-tool.exe" 1 \
    SW_SHOWNORMAL "" "Update every device plugged into the bench, once, with a record"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostra-tool.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Off unless chosen: the command line's folder at the end of every user's PATH. A PATH longer than
; this installer's strings is left alone rather than cut.
Section /o "Add ostra.exe's folder to PATH" SectionPath
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to change safely; not changed"
    Return
  ${EndIf}
  ${WordFind} "$0" "$INSTDIR" "E#" $2
  ${If} ${Errors}
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${PATH_VALUE}" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
SectionEnd

; The Finish page's "Run": Exec starts the program in the output folder.
Function RunTool
  SetOutPath "${WORK_FOLDER}"
  Exec '"$INSTDIR\ostra-tool.exe"'
FunctionEnd

; After the sections: it selects one by its index.
Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${PATH_VALUE}"
  ${If} $0 == 1
    ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $2 $1
    ${If} $2 < ${NSIS_MAX_STRLEN}
      ${WordReplace} "$1" ";$INSTDIR" "" "+" $1
      ${WordReplace} "$1" "$INSTDIR" "" "+" $1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
    ${EndIf}
  ${EndIf}
  Delete "${SHORTCUT}"
  Delete "${STATION_SHORTCUT}"
  Delete "$INSTDIR\ostra-tool.exe"
  Delete "$INSTDIR\ostra.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only if empty: whatever else is there is not ours.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
