// The window's side of the image inspection: the file named by m_strFilePath, the "Download File"
// controls, and the image members of CPellanDlg.
#pragma once

#include "image/Inspection.h"

namespace ostra::app {

class CPellanDlg;

// What CPellanDlg::ReloadImage(bFromDownload) does, returning the verdict.
image::InspectOutcome InspectImageFile(CPellanDlg& dlg, bool bFromDownload);

}  // namespace ostra::app
