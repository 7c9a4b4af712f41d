/*
 * Version readings become display texts here and go to an IDeviceTextSink, so the same rules serve
 * a window and a plain object. CDevicePanel is its own sink: DeviceVersion keeps the raw text,
 * passes itself to ShowDeviceVersionText, and the result comes back through ShowDeviceText into
 * m_texts. The device model must be set before the GPS version arrives, since it decides how a
 * missing GPS reads.
 */
#include "app/DevicePanel.h"

#include "image/ImageFormat.h"
#include "image/VersionText.h"

void ShowDeviceVersionText(Component which, const std::string& text, uint8_t deviceModel,
                           IDeviceTextSink& sink)
{
    const bool absent = text == NO_DEVICE_VERSION;
    switch (which) {
    case Component::Ui:
        if (absent) {
            sink.ShowDeviceText(DeviceField::Ui, BAD_VERSION_DOTTED);
            sink.ShowDeviceText(DeviceField::Model, BAD_MODEL_TEXT);
        } else if (auto shown = DottedVersionText(text)) {
            // A text that gives no display form sends nothing, so whatever the field showed before
            // stays there.
            sink.ShowDeviceText(DeviceField::Ui, *shown);
        }
        break;
    case Component::Dsp:
        if (absent)
            sink.ShowDeviceText(DeviceField::Dsp, BAD_VERSION_DOTTED);
        else if (auto shown = DottedVersionText(text))
            sink.ShowDeviceText(DeviceField::Dsp, *shown);
        break;
    case Component::Gps:
        // This test must come before the plain absent case below, which would otherwise show a
        // missing GPS part as a bad version.
        if (absent && deviceModel == MODEL_M5) {
            // The model without a GPS part has neither GPS firmware nor a database.
            sink.ShowDeviceText(DeviceField::Gps, NO_VERSION_PLAIN);
            sink.ShowDeviceText(DeviceField::Db, NO_DB_TEXT);
        } else if (absent) {
            sink.ShowDeviceText(DeviceField::Gps, BAD_VERSION_PLAIN);
        } else if (auto shown = PlainVersionText(text)) {
            sink.ShowDeviceText(DeviceField::Gps, *shown);
        }
        break;
    }
}

void ShowDeviceAbsentTexts(IDeviceTextSink& sink)
{
    sink.ShowDeviceText(DeviceField::Connection, TEXT_SEARCHING);
    sink.ShowDeviceText(DeviceField::Model, BAD_MODEL_TEXT);
    sink.ShowDeviceText(DeviceField::Dsp, BAD_VERSION_DOTTED);
    sink.ShowDeviceText(DeviceField::Ui, BAD_VERSION_DOTTED);
    sink.ShowDeviceText(DeviceField::Gps, BAD_VERSION_PLAIN);
    sink.ShowDeviceText(DeviceField::Db, BAD_DB_TEXT);
}

void CDevicePanel::DeviceVersion(Component which, const std::string& text)
{
    // The enum value is the index, so a further Component needs a larger m_versions, and a further
    // DeviceField a larger m_texts.
    m_versions[static_cast<int>(which)] = text;
    ShowDeviceVersionText(which, text, m_model, *this);
}

void CDevicePanel::ShowDeviceText(DeviceField field, const std::string& text)
{
    m_texts[static_cast<int>(field)] = text;
}

const std::string& CDevicePanel::Version(Component which) const { return m_versions[static_cast<int>(which)]; }

std::string CDevicePanel::Line() const
{
    return Text(DeviceField::Model) + "  " + Text(DeviceField::Ui) + Text(DeviceField::Dsp) + Text(DeviceField::Gps) +
           Text(DeviceField::Db);
}
