// The pieces as the window shows them: the texts of the "Current Version" group, and the window's
// own members and controls for each piece. The one place of the front ends that names the pieces;
// the adapters, the command line and the station windows iterate over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "download/Components.h"
#include "image/Pieces.h"
#include "link/Queries.h"

namespace ostra::app {

class CPellanDlg;

// The texts of the "Current Version" group, in the window's order.
enum class DeviceField { Model, Ui, Dsp, Gps, Db, Connection };
constexpr size_t DEVICE_FIELD_COUNT = 6;
constexpr size_t Index(DeviceField field) { return static_cast<size_t>(field); }

// How the group shows a firmware's version the device reports.
struct DeviceFirmwareText {
    download::Part part;
    DeviceField field;
    bool dotted;             // "x.yy" rather than plain
    bool absentBlanksModel;  // "0" also shows the model's placeholder
    bool noneWithoutGps;     // "0" from the model without GPS shows no version and no database
};
extern const std::array<DeviceFirmwareText, image::FIRMWARE_COUNT> DEVICE_FIRMWARE_TEXTS;
const DeviceFirmwareText& DeviceTextOf(download::Part part);
// The group's versions side by side: each firmware's, then the database's.
struct DeviceVersionField {
    download::Part part;
    DeviceField field;
};
extern const std::array<DeviceVersionField, image::FIRMWARE_COUNT + 1> DEVICE_VERSION_FIELDS;
// The group's texts while no device is there, in the order they are written.
struct AbsentText {
    DeviceField field;
    const char* text;
};
extern const std::array<AbsentText, DEVICE_FIELD_COUNT> DEVICE_ABSENT_TEXTS;

// The field that shows the version `query` reads; none for a piece the group does not show.
std::optional<DeviceField> DeviceFieldOf(const link::VersionQuery& query);

// A reading of the versions whose texts go to fields: the one translation of the reading's texts.
class CFieldVersionSink : public link::IVersionSink {
public:
    void ModelText(const std::string& text) override { FieldText(DeviceField::Model, text); }
    void PieceText(const link::VersionQuery& query, const std::string& text) override
    {
        if (const auto field = DeviceFieldOf(query))
            FieldText(*field, text);
    }
    // Those who keep only the versions leave the texts.
    virtual void FieldText(DeviceField, const std::string&) {}
};

// The label of a "Download File" text, as the station windows show it: "Model", or the piece's name.
const char* FileFieldLabel(image::FileField field);

// The window's members and controls of each piece; null or 0 where it has none.
struct WindowPiece {
    download::Part part;
    uint32_t CPellanDlg::*length;
    std::string CPellanDlg::*fileVersion;
    std::string CPellanDlg::*deviceVersion;     // firmware only
    void (CPellanDlg::*showDevice)(const std::string&);  // firmware only
};
const std::array<WindowPiece, download::PART_COUNT>& WindowPieces();
const WindowPiece& WindowPieceOf(download::Part part);

// A firmware's version as the device reported it, in the window's "Current Version" group.
void ShowDeviceVersionInWindow(CPellanDlg& dlg, download::Part part, const std::string& text);

// The controls of the two groups' texts.
int FileControlOf(image::FileField field);
int DeviceControlOf(DeviceField field);

}  // namespace ostra::app
