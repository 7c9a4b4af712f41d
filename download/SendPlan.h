// What a download sends, decided once from the image's facts, the device's versions and the options.
// Pure: the session, the dry run and any other front end ask it the same questions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/Failure.h"
#include "image/Pieces.h"

namespace ostra::download {

// The pieces an image can carry, in the order a run sends them.
using Part = image::Piece;
constexpr size_t PART_COUNT = image::PIECE_COUNT;
inline constexpr const std::array<Part, PART_COUNT>& ALL_PARTS = image::ALL_PIECES;
using image::IsFirmware;
// As the status line names it: "UI", "DSP", "GPS", "Sound data", "GPS DB".
const char* PartName(Part part);

// What the image holds, as its inspection found it.
struct ImageFacts {
    bool fullImage = true;   // false: a database-only image
    uint8_t model = 0;       // the model it is made for
    uint8_t dbKind = 0;
    image::PerPiece<uint32_t> length{};  // 0 for a piece it does not carry
    image::PerPiece<std::string> version;
    bool Has(Part p) const { return length[p] != 0; }
    const std::string& Version(Part p) const { return version[p]; }
};

// What the device holds. The sound data's and the database's versions are asked only when the
// rule needs them (AsksDevice); unset until then.
struct DeviceVersions {
    uint8_t model = 0;
    image::PerFirmware<std::string> firmware;
    std::optional<std::string> sound, db;
    std::string& Firmware(Part part) { return firmware[part]; }
    const std::string& Firmware(Part part) const { return firmware[part]; }
};

struct SendOptions {
    bool recovery = false;     // everything present goes out, whatever the device holds
    bool noDowngrade = false;  // refuse a run that would put older firmware into the device
};

// Why a run must not begin.
enum class SendRefusal {
    None,
    WrongModel,    // the image is made for another model
    NoGps,         // GPS firmware for the model without GPS
    DbWrongModel,  // the database is made for another model
    Downgrade,     // older firmware, and the options forbid it
};

// What the device reports for a piece; empty when it was not asked. A device whose DSP version, or
// (but for the model without GPS) GPS version, is not known counts as having no UI firmware either:
// its UI reads "0".
std::string DeviceVersionOf(Part part, const DeviceVersions& device);

struct PlanItem {
    Part part = Part::Ui;
    std::string component;  // as the status line names it
    std::string image;      // the image's version (date or number for the database)
    std::string device;     // what the device reports ("0" or a fixed text when it does not)
    bool send = false;
    bool older = false;
    // The device is asked for its version when the piece's turn comes (the sound data; the database
    // of a known model), unless "Recovery Mode" is on by then; until it answers, `send` holds.
    bool asks = false;
};

struct SendPlan {
    SendRefusal refusal = SendRefusal::None;
    Failure failure;              // why the refusal fails the run (RefusalFailure); kind None for none
    std::vector<PlanItem> items;  // every piece the image carries, in sending order
    bool AnyOlder() const;
    bool Has(Part part) const { return Item(part) != nullptr; }
    bool Sends(Part part) const;
    const PlanItem* Item(Part part) const;
    // The piece's turn: a piece the device is asked about goes out unasked with `recovery` on (read
    // only then), else when the device's answer (`ask`, asked only then) differs from the image's.
    // The answer stays in the plan. Whether the piece goes out.
    bool Settle(Part part, const std::function<bool()>& recovery, const std::function<std::string()>& ask);
};

// The whole plan. A device and image that do not belong together fail whatever the options; only then
// does --no-downgrade refuse.
SendPlan PlanSend(const ImageFacts& image, const DeviceVersions& device, const SendOptions& options);

// Why the plan's refusal fails the run: the one text the run, the dry run and the record give. Kind
// None for no refusal and for Downgrade, which is a refusal, not a failure.
Failure RefusalFailure(SendRefusal refusal, const ImageFacts& image, const DeviceVersions& device);

}  // namespace ostra::download
