#include "app/DevicePanel.h"

#include "download/Components.h"

#include "image/ImageFormat.h"
#include "image/VersionText.h"

namespace ostra::app {

std::optional<DeviceField> DeviceFieldOf(const link::VersionQuery& query)
{
    const download::ComponentInfo* c = download::ComponentAskedBy(query);
    if (!c)
        return std::nullopt;
    switch (c->part) {
    case download::Part::Ui:
        return DeviceField::Ui;
    case download::Part::Dsp:
        return DeviceField::Dsp;
    case download::Part::Gps:
        return DeviceField::Gps;
    case download::Part::Db:
        return DeviceField::Db;
    case download::Part::Sound:
        break;
    }
    return std::nullopt;
}

void CDevicePanel::PieceText(const link::VersionQuery& query, const std::string& text)
{
    if (const auto field = DeviceFieldOf(query))
        ShowDeviceText(*field, text);
}

void ShowDeviceVersionText(wire::Component which, const std::string& text, uint8_t deviceModel,
                           IDeviceTextSink& sink)
{
    const bool absent = text == link::NO_DEVICE_VERSION;
    switch (which) {
    case wire::Component::Ui:
        if (absent) {
            sink.ShowDeviceText(DeviceField::Ui, image::BAD_VERSION_DOTTED);
            sink.ShowDeviceText(DeviceField::Model, image::BAD_MODEL_TEXT);
        } else if (auto shown = image::DottedVersionText(text)) {
            sink.ShowDeviceText(DeviceField::Ui, *shown);
        }
        break;
    case wire::Component::Dsp:
        if (absent)
            sink.ShowDeviceText(DeviceField::Dsp, image::BAD_VERSION_DOTTED);
        else if (auto shown = image::DottedVersionText(text))
            sink.ShowDeviceText(DeviceField::Dsp, *shown);
        break;
    case wire::Component::Gps:
        if (absent && deviceModel == image::MODEL_M5) {
            // The model without a GPS part has neither GPS firmware nor a database.
            sink.ShowDeviceText(DeviceField::Gps, image::NO_VERSION_PLAIN);
            sink.ShowDeviceText(DeviceField::Db, image::NO_DB_TEXT);
        } else if (absent) {
            sink.ShowDeviceText(DeviceField::Gps, image::BAD_VERSION_PLAIN);
        } else if (auto shown = image::PlainVersionText(text)) {
            sink.ShowDeviceText(DeviceField::Gps, *shown);
        }
        break;
    }
}

void ShowDeviceAbsentTexts(IDeviceTextSink& sink)
{
    sink.ShowDeviceText(DeviceField::Connection, TEXT_SEARCHING);
    sink.ShowDeviceText(DeviceField::Model, image::BAD_MODEL_TEXT);
    sink.ShowDeviceText(DeviceField::Dsp, image::BAD_VERSION_DOTTED);
    sink.ShowDeviceText(DeviceField::Ui, image::BAD_VERSION_DOTTED);
    sink.ShowDeviceText(DeviceField::Gps, image::BAD_VERSION_PLAIN);
    sink.ShowDeviceText(DeviceField::Db, image::BAD_DB_TEXT);
}

void CDevicePanel::DeviceVersion(wire::Component which, const std::string& text)
{
    m_versions[static_cast<int>(which)] = text;
    ShowDeviceVersionText(which, text, m_model, *this);
}

void CDevicePanel::ShowDeviceText(DeviceField field, const std::string& text)
{
    m_texts[static_cast<int>(field)] = text;
}

const std::string& CDevicePanel::Version(wire::Component which) const { return m_versions[static_cast<int>(which)]; }

std::string CDevicePanel::Line() const
{
    return Text(DeviceField::Model) + "  " + Text(DeviceField::Ui) + Text(DeviceField::Dsp) + Text(DeviceField::Gps) +
           Text(DeviceField::Db);
}

}  // namespace ostra::app
