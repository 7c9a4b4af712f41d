// The pieces an image can carry, and where each firmware block's length, version and data lie in a
// container: the image layer's one list of them. The readers iterate over it; only the sound data
// and the database, each read by a rule of its own, are named where they are read.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace ostra::image {

// In the order they lie in a container and a run sends them: the firmware blocks first.
enum class Piece { Ui, Dsp, Gps, Sound, Db };
constexpr size_t PIECE_COUNT = 5;
constexpr size_t FIRMWARE_COUNT = 3;
inline constexpr std::array<Piece, PIECE_COUNT> ALL_PIECES = {Piece::Ui, Piece::Dsp, Piece::Gps, Piece::Sound, Piece::Db};

constexpr size_t Index(Piece piece) { return static_cast<size_t>(piece); }
constexpr bool IsFirmware(Piece piece) { return Index(piece) < FIRMWARE_COUNT; }
constexpr Piece FirmwareAt(size_t index) { return ALL_PIECES[index]; }

// One value for each piece, or for each firmware block: indexed by the piece, or by its place.
template <typename T, size_t N>
struct PieceArray : std::array<T, N> {
    using std::array<T, N>::operator[];
    // A firmware-only array has no place for the sound data or the database.
    constexpr T& operator[](Piece piece)
    {
        assert(Index(piece) < N);
        return (*this)[Index(piece)];
    }
    constexpr const T& operator[](Piece piece) const
    {
        assert(Index(piece) < N);
        return (*this)[Index(piece)];
    }
};
template <typename T>
using PerPiece = PieceArray<T, PIECE_COUNT>;
template <typename T>
using PerFirmware = PieceArray<T, FIRMWARE_COUNT>;

// The texts of the "Download File" group, in the window's order: the model, then the versions.
enum class FileField { Model, Ui, Dsp, Gps, Db };
constexpr size_t FILE_FIELD_COUNT = 5;
inline constexpr std::array<FileField, FILE_FIELD_COUNT> ALL_FILE_FIELDS = {FileField::Model, FileField::Ui, FileField::Dsp,
                                                                     FileField::Gps, FileField::Db};
constexpr size_t Index(FileField field) { return static_cast<size_t>(field); }

// Tags after "DRSW" ending a block.
constexpr const char UI_TAG[] = "MAI";
constexpr const char DSP_TAG[] = "DSP";
constexpr const char GPS_TAG[] = "SUB";
constexpr const char SOUND_TAG[] = "SDB";

// Where the container header keeps the firmware blocks' raw lengths.
constexpr uint32_t HEADER_DSP_LENGTH_AT = 4;
constexpr uint32_t HEADER_GPS_LENGTH_AT = 8;
constexpr uint32_t UI_LENGTH_BYTES = 3;  // the UI's field has 24 bits
constexpr uint32_t LENGTH_BYTES = 4;

struct FirmwareBlock {
    Piece piece;
    uint32_t lengthAt;     // its raw length in the header
    uint32_t lengthBytes;
    const char* tag;       // in its descriptor
    FileField field;       // where the "Download File" group shows its version
    bool dotted;           // shown "x.yy" rather than plain
    bool readsModel;       // its descriptor's version word gives the file's model
};

// In the order they lie in a container.
inline constexpr std::array<FirmwareBlock, FIRMWARE_COUNT> FIRMWARE_BLOCKS = {{
    {Piece::Ui, 0, UI_LENGTH_BYTES, UI_TAG, FileField::Ui, true, true},
    {Piece::Dsp, HEADER_DSP_LENGTH_AT, LENGTH_BYTES, DSP_TAG, FileField::Dsp, true, false},
    {Piece::Gps, HEADER_GPS_LENGTH_AT, LENGTH_BYTES, GPS_TAG, FileField::Gps, false, false},
}};

// The field showing the database's date or version.
constexpr FileField DB_FIELD = FileField::Db;

}  // namespace ostra::image
