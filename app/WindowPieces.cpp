/*
 * Ties each piece of an image to the place where the window shows it: fixed tables go from a part
 * or field to texts, control ids and members of the dialog. Some tables are read by position, with
 * the part's or field's index as subscript, and others are searched by value, so the order of rows
 * matters in the first kind. The dialog's three small display methods at the end exist so that the
 * piece table can point to them.
 */
#include "app/WindowPieces.h"

#include "app/DevicePanel.h"
#include "app/PellanDlg.h"
#include "app/Resource.h"
#include "image/VersionText.h"

namespace ostra::app {

const std::array<DeviceFirmwareText, image::FIRMWARE_COUNT> DEVICE_FIRMWARE_TEXTS = {{
    {download::Part::Ui, DeviceField::Ui, true, true, false},
    {download::Part::Dsp, DeviceField::Dsp, true, false, false},
    {download::Part::Gps, DeviceField::Gps, false, false, true},
}};

// Subscripts by the part's index without comparing the row's part, so the table's rows must stand
// in index order, and only a firmware part may be passed.
const DeviceFirmwareText& DeviceTextOf(download::Part part) { return DEVICE_FIRMWARE_TEXTS[image::Index(part)]; }

const std::array<DeviceVersionField, image::FIRMWARE_COUNT + 1> DEVICE_VERSION_FIELDS = {{
    {download::Part::Ui, DeviceField::Ui},
    {download::Part::Dsp, DeviceField::Dsp},
    {download::Part::Gps, DeviceField::Gps},
    {download::Part::Db, DeviceField::Db},
}};

// These rows stand in writing order, with Connection first although it is last in DeviceField, so
// this table must not be subscripted by a field's index.
const std::array<AbsentText, DEVICE_FIELD_COUNT> DEVICE_ABSENT_TEXTS = {{
    {DeviceField::Connection, TEXT_SEARCHING},
    {DeviceField::Model, image::BAD_MODEL_TEXT},
    {DeviceField::Dsp, image::BAD_VERSION_DOTTED},
    {DeviceField::Ui, image::BAD_VERSION_DOTTED},
    {DeviceField::Gps, image::BAD_VERSION_PLAIN},
    {DeviceField::Db, image::BAD_DB_TEXT},
}};

std::optional<DeviceField> DeviceFieldOf(const link::VersionQuery& query)
{
    // Goes from the query to its component, then to the field with the same part. A query for
    // Sound, which has no row in the table, ends in nullopt, as does one that no component is
    // asked by.
    if (const download::ComponentInfo* c = download::ComponentAskedBy(query))
        for (const DeviceVersionField& f : DEVICE_VERSION_FIELDS)
            if (f.part == c->part)
                return f.field;
    return std::nullopt;
}

const char* FileFieldLabel(image::FileField field)
{
    // Components that are not shown are skipped, so the field value they carry cannot claim a
    // label. A field no shown component has gets "Model".
    for (const download::ComponentInfo& c : download::Components())
        if (c.shown && c.field == field)
            return c.name;
    return "Model";
}

const std::array<WindowPiece, download::PART_COUNT>& WindowPieces()
{
    using D = CPellanDlg;
    // Rows are subscripted by part index in WindowPieceOf. Sound and Db have null device members,
    // so test those pointers before using them.
    static const std::array<WindowPiece, download::PART_COUNT> table = {{
        {download::Part::Ui, &D::m_uiLength, &D::m_strFileUiVersion, &D::m_strDeviceUiVersion,
         &D::ShowDeviceUiVersion},
        {download::Part::Dsp, &D::m_dspLength, &D::m_strFileDspVersion, &D::m_strDeviceDspVersion,
         &D::ShowDeviceDspVersion},
        {download::Part::Gps, &D::m_gpsLength, &D::m_strFileGpsVersion, &D::m_strDeviceGpsVersion,
         &D::ShowDeviceGpsVersion},
        {download::Part::Sound, &D::m_soundLength, &D::m_strFileSoundVersion, nullptr, nullptr},
        {download::Part::Db, &D::m_dbLength, &D::m_strFileDbVersion, nullptr, nullptr},
    }};
    return table;
}

const WindowPiece& WindowPieceOf(download::Part part) { return WindowPieces()[image::Index(part)]; }

int FileControlOf(image::FileField field)
{
    static constexpr int IDS[image::FILE_FIELD_COUNT] = {IDC_FILE_MODEL, IDC_FILE_UI, IDC_FILE_DSP, IDC_FILE_GPS,
                                                         IDC_FILE_DB};
    return IDS[image::Index(field)];
}

int DeviceControlOf(DeviceField field)
{
    // Follows the order of DeviceField: Gps has index 3 and gets the fourth id, IDC_DEV_GPS.
    static constexpr int IDS[DEVICE_FIELD_COUNT] = {IDC_DEV_MODEL, IDC_DEV_UI, IDC_DEV_DSP,
                                                    IDC_DEV_GPS,   IDC_DEV_DB, IDC_CONNECTION};
    return IDS[Index(field)];
}

void CPellanDlg::ShowDeviceUiVersion(const std::string& text)
{
    ShowDeviceVersionInWindow(*this, download::Part::Ui, text);
}

void CPellanDlg::ShowDeviceDspVersion(const std::string& text)
{
    ShowDeviceVersionInWindow(*this, download::Part::Dsp, text);
}

void CPellanDlg::ShowDeviceGpsVersion(const std::string& text)
{
    ShowDeviceVersionInWindow(*this, download::Part::Gps, text);
}

}  // namespace ostra::app
