// The window's side of the image inspection: the file named by m_strFilePath, the "Download File"
// controls, and the image members of CPellanDlg.
#pragma once

#include "image/Inspection.h"

class CPellanDlg;

// What CPellanDlg::ReloadImage(bFromDownload) does, returning the verdict.
InspectOutcome InspectImageFile(CPellanDlg& dlg, bool bFromDownload);
