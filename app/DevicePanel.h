// The "Current Version" group without a toolkit: what a reading of the device shows, by the rules
// the window follows. The window, the command line and several devices at once share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/Queries.h"

namespace ostra::app {

enum class DeviceField { Model, Ui, Dsp, Gps, Db, Connection };
// The field that shows the version `query` reads; none for a piece the group does not show.
std::optional<DeviceField> DeviceFieldOf(const link::VersionQuery& query);
// The window's control of a field.
int DeviceControlOf(DeviceField field);

class IDeviceTextSink {
public:
    virtual ~IDeviceTextSink() = default;
    virtual void ShowDeviceText(DeviceField field, const std::string& text) = 0;
};

// A component's version text: "0" shows the placeholder (for the UI also the model's; for GPS on
// the model without GPS "000" and no database), a version its display form, anything else nothing.
void ShowDeviceVersionText(wire::Component which, const std::string& text, uint8_t deviceModel,
                           IDeviceTextSink& sink);

// The connection texts.
constexpr char TEXT_CONNECTED[] = "Connected!";
constexpr char TEXT_DISCONNECTED[] = "Disconnected!";
constexpr char TEXT_SEARCHING[] = "Searching....";

// The device's texts when it is not there, in the window's order.
void ShowDeviceAbsentTexts(IDeviceTextSink& sink);

// A reading's values and texts, kept.
class CDevicePanel : public link::IVersionSink, public IDeviceTextSink {
public:
    void DeviceModel(uint8_t model) override { m_model = model; }
    void DeviceVersion(wire::Component which, const std::string& text) override;
    void ModelText(const std::string& text) override { ShowDeviceText(DeviceField::Model, text); }
    void PieceText(const link::VersionQuery& query, const std::string& text) override;
    void ShowDeviceText(DeviceField field, const std::string& text) override;

    uint8_t Model() const { return m_model; }
    const std::string& Version(wire::Component which) const;
    const std::string& Text(DeviceField field) const { return m_texts[static_cast<int>(field)]; }
    // Model, two spaces, then the versions and the database as the window lays them side by side.
    std::string Line() const;

private:
    uint8_t m_model = 0;
    std::string m_versions[3];
    std::string m_texts[6];
};

}  // namespace ostra::app
