#include "image/VersionText.h"

#include "app/PellanDlg.h"

namespace {

std::optional<std::string> Padded(const std::string& d, const char* suffix)
{
    switch (d.size()) {
    case 1:
        return "00" + d + suffix;
    case 2:
        return "0" + d + suffix;
    case 3:
    case 4:
        return d + suffix;
    default:
        return std::nullopt;
    }
}

// Decimal value of a short run of characters, as the C library would read it (sign allowed).
int FieldValue(const std::string& text, size_t pos, size_t len)
{
    std::string field = text.substr(pos, len);
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    int value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0');
    return negative ? -value : value;
}

}  // namespace

std::optional<std::string> DottedVersionText(const std::string& digits) { return Padded(digits, "."); }
std::optional<std::string> PlainVersionText(const std::string& digits) { return Padded(digits, ""); }

std::optional<std::string> HundredthsText(const std::string& d)
{
    switch (d.size()) {
    case 1:
        return "0.0" + d;
    case 2:
        return "0." + d;
    case 3:
        return d.substr(0, 1) + "." + d.substr(1);
    case 4:
        return d.substr(0, 2) + "." + d.substr(2);
    default:
        return std::nullopt;
    }
}

bool IsValidDateStamp(const std::string& text)
{
    if (text.size() != 8)
        return false;
    int year = FieldValue(text, 0, 4);
    int month = FieldValue(text, 4, 2);
    int day = FieldValue(text, 6, 2);
    return year >= 2014 && year <= 2114 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::optional<std::string> DateText(const std::string& text)
{
    if (text.size() != 8)
        return std::nullopt;
    return "," + text.substr(0, 4) + "/" + text.substr(4, 2) + "/" + text.substr(6, 2);
}

void CPellanDlg::ShowDeviceUiVersion(const std::string& text)
{
    if (text == "0") {
        Ops().SetDlgItemText(IDC_DEV_UI, BAD_VERSION_DOTTED);
        Ops().SetDlgItemText(IDC_DEV_MODEL, BAD_MODEL_TEXT);
    } else if (auto shown = DottedVersionText(text)) {
        Ops().SetDlgItemText(IDC_DEV_UI, *shown);
    }
}

void CPellanDlg::ShowDeviceDspVersion(const std::string& text)
{
    if (text == "0")
        Ops().SetDlgItemText(IDC_DEV_DSP, BAD_VERSION_DOTTED);
    else if (auto shown = DottedVersionText(text))
        Ops().SetDlgItemText(IDC_DEV_DSP, *shown);
}

void CPellanDlg::ShowDeviceGpsVersion(const std::string& text)
{
    if (text == "0") {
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
