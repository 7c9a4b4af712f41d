// The "Current Version" group without a toolkit: what a reading of the device shows, by the rules
// the window follows. The window, the command line and several devices at once share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/WindowPieces.h"
#include "link/Queries.h"

namespace ostra::app {

class IDeviceTextSink {
public:
    virtual ~IDeviceTextSink() = default;
    virtual void ShowDeviceText(DeviceField field, const std::string& text) = 0;
};

// A firmware's version text: "0" shows the placeholder (for the UI also the model's; for GPS on
// the model without GPS "000" and no database), a version its display form, anything else nothing.
void ShowDeviceVersionText(download::Part part, const std::string& text, uint8_t deviceModel, IDeviceTextSink& sink);

// The connection texts.
constexpr char TEXT_CONNECTED[] = "Connected!";
constexpr char TEXT_DISCONNECTED[] = "Disconnected!";
constexpr char TEXT_SEARCHING[] = "Searching....";

// The device's texts when it is not there, in the window's order.
void ShowDeviceAbsentTexts(IDeviceTextSink& sink);

// A reading's values and texts, kept.
class CDevicePanel : public CFieldVersionSink, public IDeviceTextSink {
public:
    void DeviceModel(uint8_t model) override { m_model = model; }
    void DeviceVersion(wire::Component which, const std::string& text) override;
    void FieldText(DeviceField field, const std::string& text) override { ShowDeviceText(field, text); }
    void ShowDeviceText(DeviceField field, const std::string& text) override;

    uint8_t Model() const { return m_model; }
    const std::string& Version(download::Part part) const { return m_versions[part]; }
    const std::string& Version(wire::Component which) const { return Version(download::FirmwareOnWire(which).part); }
    const std::string& Text(DeviceField field) const { return m_texts[Index(field)]; }
    // Model, two spaces, then the versions and the database as the window lays them side by side.
    std::string Line() const;

private:
    uint8_t m_model = 0;
    image::PerFirmware<std::string> m_versions;
    std::array<std::string, DEVICE_FIELD_COUNT> m_texts;
};

}  // namespace ostra::app
