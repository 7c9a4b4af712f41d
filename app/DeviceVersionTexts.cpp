// The device's component versions in the "Current Version" group.
#include "app/PellanDlg.h"
#include "image/ImageFormat.h"
#include "image/VersionText.h"

namespace {
const char* const NO_DEVICE_VERSION = "0";  // not read yet, or the device did not answer
}

void CPellanDlg::ShowDeviceUiVersion(const std::string& text)
{
    if (text == NO_DEVICE_VERSION) {
        Ops().SetDlgItemText(IDC_DEV_UI, BAD_VERSION_DOTTED);
        Ops().SetDlgItemText(IDC_DEV_MODEL, BAD_MODEL_TEXT);
    } else if (auto shown = DottedVersionText(text)) {
        Ops().SetDlgItemText(IDC_DEV_UI, *shown);
    }
}

void CPellanDlg::ShowDeviceDspVersion(const std::string& text)
{
    if (text == NO_DEVICE_VERSION)
        Ops().SetDlgItemText(IDC_DEV_DSP, BAD_VERSION_DOTTED);
    else if (auto shown = DottedVersionText(text))
        Ops().SetDlgItemText(IDC_DEV_DSP, *shown);
}

void CPellanDlg::ShowDeviceGpsVersion(const std::string& text)
{
    if (text == NO_DEVICE_VERSION) {
        if (m_deviceModel == MODEL_M5) {
            // The model without a GPS part has neither GPS firmware nor a database.
            Ops().SetDlgItemText(IDC_DEV_GPS, NO_VERSION_PLAIN);
            Ops().SetDlgItemText(IDC_DEV_DB, NO_DB_TEXT);
        } else {
            Ops().SetDlgItemText(IDC_DEV_GPS, BAD_VERSION_PLAIN);
        }
    } else if (auto shown = PlainVersionText(text)) {
        Ops().SetDlgItemText(IDC_DEV_GPS, *shown);
    }
}
