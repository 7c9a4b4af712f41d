// Placeholder until the download subsystem lands.
#include "app/PellanDlg.h"
unsigned DownloadThreadProc(void*) { return 0; }
