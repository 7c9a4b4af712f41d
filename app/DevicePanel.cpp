/*
 * Turns a device reading into the texts shown for it. A version text arrives with its firmware
 * part, the rules pick a placeholder, a formatted version or nothing, and the result goes out
 * through a sink. CDevicePanel is such a sink itself, so it passes itself in and keeps what comes
 * back.
 */
#include "app/DevicePanel.h"

#include "download/Components.h"

#include "image/ImageFormat.h"
#include "image/VersionText.h"

namespace ostra::app {

void ShowDeviceVersionText(download::Part part, const std::string& text, uint8_t deviceModel, IDeviceTextSink& sink)
{
    const DeviceFirmwareText& t = DeviceTextOf(part);
    const bool absent = text == link::NO_DEVICE_VERSION;
    // This case has to come before the general absent one, which would otherwise show the
    // bad-version placeholder and never reach the database field.
    if (absent && t.noneWithoutGps && deviceModel == image::MODEL_M5) {
        // The model without a GPS part has neither GPS firmware nor a database.
        sink.ShowDeviceText(t.field, image::NO_VERSION_PLAIN);
        sink.ShowDeviceText(DeviceField::Db, image::NO_DB_TEXT);
    } else if (absent) {
        sink.ShowDeviceText(t.field, t.dotted ? image::BAD_VERSION_DOTTED : image::BAD_VERSION_PLAIN);
        if (t.absentBlanksModel)
            sink.ShowDeviceText(DeviceField::Model, image::BAD_MODEL_TEXT);
    } else if (auto shown = t.dotted ? image::DottedVersionText(text) : image::PlainVersionText(text)) {
        // A text with no display form makes no call, so the field keeps what it showed before.
        sink.ShowDeviceText(t.field, *shown);
    }
}

void ShowDeviceAbsentTexts(IDeviceTextSink& sink)
{
    for (const AbsentText& a : DEVICE_ABSENT_TEXTS)
        sink.ShowDeviceText(a.field, a.text);
}

void CDevicePanel::DeviceVersion(wire::Component which, const std::string& text)
{
    const download::Part part = download::FirmwareOnWire(which).part;
    m_versions[part] = text;
    // The rules use the model held at this moment, so DeviceModel has to be called before the
    // versions.
    ShowDeviceVersionText(part, text, m_model, *this);
}

void CDevicePanel::ShowDeviceText(DeviceField field, const std::string& text) { m_texts[Index(field)] = text; }

std::string CDevicePanel::Line() const
{
    std::string line = Text(DeviceField::Model) + "  ";
    for (const DeviceVersionField& f : DEVICE_VERSION_FIELDS)
        line += Text(f.field);
    return line;
}

}  // namespace ostra::app
