// Placeholder until the link subsystem lands.
#include "app/PellanDlg.h"
bool CPellanDlg::ReadVersion() { return false; }
unsigned MonitorThreadProc(void*) { return 0; }
std::string QueryDeviceDbDate(CPellanDlg*) { return "000000"; }
std::string QueryDeviceSoundVersion(CPellanDlg*) { return "000"; }
