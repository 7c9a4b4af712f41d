#include "app/WindowPieces.h"

#include "app/DevicePanel.h"
#include "app/PellanDlg.h"
#include "app/Resource.h"
#include "image/VersionText.h"

const std::array<DeviceFirmwareText, FIRMWARE_COUNT> DEVICE_FIRMWARE_TEXTS = {{
    {Part::Ui, DeviceField::Ui, true, true, false},
    {Part::Dsp, DeviceField::Dsp, true, false, false},
    {Part::Gps, DeviceField::Gps, false, false, true},
}};

const DeviceFirmwareText& DeviceTextOf(Part part) { return DEVICE_FIRMWARE_TEXTS[Index(part)]; }

const std::array<DeviceVersionField, FIRMWARE_COUNT + 1> DEVICE_VERSION_FIELDS = {{
    {Part::Ui, DeviceField::Ui},
    {Part::Dsp, DeviceField::Dsp},
    {Part::Gps, DeviceField::Gps},
    {Part::Db, DeviceField::Db},
}};

const std::array<AbsentText, DEVICE_FIELD_COUNT> DEVICE_ABSENT_TEXTS = {{
    {DeviceField::Connection, TEXT_SEARCHING},
    {DeviceField::Model, BAD_MODEL_TEXT},
    {DeviceField::Dsp, BAD_VERSION_DOTTED},
    {DeviceField::Ui, BAD_VERSION_DOTTED},
    {DeviceField::Gps, BAD_VERSION_PLAIN},
    {DeviceField::Db, BAD_DB_TEXT},
}};

const char* FileFieldLabel(FileField field)
{
    for (const ComponentInfo& c : Components())
        if (c.shown && c.field == field)
            return c.name;
    return "Model";
}

const std::array<WindowPiece, PART_COUNT>& WindowPieces()
{
    using D = CPellanDlg;
    static const std::array<WindowPiece, PART_COUNT> table = {{
        {Part::Ui, &D::m_uiLength, &D::m_strFileUiVersion, &D::m_strDeviceUiVersion, &D::ShowDeviceUiVersion},
        {Part::Dsp, &D::m_dspLength, &D::m_strFileDspVersion, &D::m_strDeviceDspVersion, &D::ShowDeviceDspVersion},
        {Part::Gps, &D::m_gpsLength, &D::m_strFileGpsVersion, &D::m_strDeviceGpsVersion, &D::ShowDeviceGpsVersion},
        {Part::Sound, &D::m_soundLength, &D::m_strFileSoundVersion, nullptr, nullptr},
        {Part::Db, &D::m_dbLength, &D::m_strFileDbVersion, nullptr, nullptr},
    }};
    return table;
}

const WindowPiece& WindowPieceOf(Part part) { return WindowPieces()[Index(part)]; }

int FileControl(FileField field)
{
    static constexpr int IDS[FILE_FIELD_COUNT] = {IDC_FILE_MODEL, IDC_FILE_UI, IDC_FILE_DSP, IDC_FILE_GPS, IDC_FILE_DB};
    return IDS[Index(field)];
}

int DeviceControl(DeviceField field)
{
    static constexpr int IDS[DEVICE_FIELD_COUNT] = {IDC_DEV_MODEL, IDC_DEV_UI, IDC_DEV_DSP,
                                                    IDC_DEV_GPS,   IDC_DEV_DB, IDC_CONNECTION};
    return IDS[Index(field)];
}

void CPellanDlg::ShowDeviceUiVersion(const std::string& text) { ShowDeviceVersionInWindow(*this, Part::Ui, text); }
void CPellanDlg::ShowDeviceDspVersion(const std::string& text) { ShowDeviceVersionInWindow(*this, Part::Dsp, text); }
void CPellanDlg::ShowDeviceGpsVersion(const std::string& text) { ShowDeviceVersionInWindow(*this, Part::Gps, text); }
