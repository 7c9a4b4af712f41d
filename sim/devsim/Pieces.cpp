#include "sim/devsim/Pieces.h"

#include "wire/Wire.h"

namespace ostra::sim {

namespace {

constexpr long long FIRMWARE_MAX = 1023;  // bits 0-9
constexpr uint32_t FIRMWARE_DEFAULT = 100;

}  // namespace

const std::array<DevicePiece, DEVICE_PIECE_COUNT>& DevicePieces()
{
    static const std::array<DevicePiece, DEVICE_PIECE_COUNT> table = {{
        {"ui", "V", "UI firmware version", "0-1023", 0, FIRMWARE_MAX, FIRMWARE_DEFAULT, wire::W_SWV,
         VersionReport::WithModel, wire::TO_DAT, wire::W_UWS, nullptr, wire::W_REN, WriteDialogue::Firmware,
         wire::TO_BEGIN_ANSWER},
        {"dsp", "V", "DSP firmware version", "0-1023", 0, FIRMWARE_MAX, FIRMWARE_DEFAULT, wire::W_VDF,
         VersionReport::Plain, wire::TO_DAT, wire::W_DSW, nullptr, wire::W_M0A, WriteDialogue::Firmware,
         wire::TO_BEGIN_ANSWER},
        {"gps", "V", "GPS firmware version", "0-1023", 0, FIRMWARE_MAX, FIRMWARE_DEFAULT, wire::W_VSF,
         VersionReport::Plain, wire::TO_DAT, wire::W_FSW, wire::W_DSW, wire::W_M0AT, WriteDialogue::Firmware,
         wire::TO_BEGIN_ANSWER},
        {"sound", "V", "sound data version", "0-255", 0, 255, 1, wire::W_VVR, VersionReport::FirstByte,
         wire::TO_DAT_VVR, wire::W_VWU, nullptr, nullptr, WriteDialogue::Sound, wire::TO_VWU_SYN},
        // Either form of a 32-bit value: the tool reads it as signed.
        {"db", "VALUE", "database date or version reported by \"VBD\"", "32 bits", -2147483648LL, 4294967295LL,
         20150312, wire::W_VBD, VersionReport::Word32, wire::TO_DAT, wire::W_DBW, nullptr, nullptr,
         WriteDialogue::Database, wire::TO_RDY_DB},
    }};
    return table;
}

const DevicePiece* PieceQueriedBy(const std::string& word)
{
    for (const DevicePiece& p : DevicePieces())
        if (word == p.query)
            return &p;
    return nullptr;
}

const DevicePiece* PieceBegunBy(const std::string& word)
{
    for (const DevicePiece& p : DevicePieces())
        if (word == p.begin)
            return &p;
    return nullptr;
}

PieceVersions DefaultVersions()
{
    PieceVersions v{};
    for (const DevicePiece& p : DevicePieces())
        v[IndexOf(p)] = p.defaultVersion;
    return v;
}

}  // namespace ostra::sim
