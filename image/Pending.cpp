// Placeholder until the image subsystem lands.
#include "app/PellanDlg.h"
#include "app/Profile.h"
void CPellanDlg::OnBnClickedOpen() {}
void CPellanDlg::ReloadImage(bool) {}
void CPellanDlg::ReadSoundExtension(uint8_t) {}
uint32_t CPellanDlg::LocateDatabase() { return 0; }
uint32_t CPellanDlg::ReadDatabaseHeader(int64_t) { return 0; }
void CPellanDlg::ShowDeviceUiVersion(const std::string&) {}
void CPellanDlg::ShowDeviceDspVersion(const std::string&) {}
void CPellanDlg::ShowDeviceGpsVersion(const std::string&) {}
// Hands back def whatever the other arguments are, so a caller always runs on its own default;
// ProfileGetInt does the same for numbers.
std::string ProfileGetString(const std::string&, const std::string&, const std::string& def, size_t, const std::string&) { return def; }
int ProfileGetInt(const std::string&, const std::string&, int def, const std::string&) { return def; }
// Stores nothing and reports false, so a later ProfileGetString or ProfileGetInt still yields the
// default.
bool ProfileWriteString(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
void CreateSettingsFile() {}
// The path is empty, so a caller must not take it for a usable file name.
std::string BuildIniPath() { return {}; }
