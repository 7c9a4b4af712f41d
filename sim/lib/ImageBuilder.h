// Sample images for tests, demos and benchmarks: firmware containers and database-only images with
// every field settable, deterministic content from a seed, and deliberately broken variants.
//
// Rules shared with the simulated device:
// - bytes 0-1 of every firmware data area hold the component's version word (little-endian, bits
//   0-9 version, bits 10-15 model code), unless versionInData is false;
// - the last 12 bytes of the sound data are stored so that ScrambleSoundBytes of them gives the
//   sound version in bytes 0-1;
// - the database check word is stored so that ScrambleDbBytes (with the kind of the magic written)
//   gives the check value in bytes 0-1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageFormat.h"

namespace ostra::sim {

struct ContainerOptions {
    // Firmware components; a length of 0 leaves the component out.
    uint32_t uiLength = 6000;
    uint16_t uiVersion = 7;  // bits 0-9 of the version word; 0 makes the descriptor invalid
    uint32_t dspLength = 3000;
    uint16_t dspVersion = 42;
    uint32_t gpsLength = 2000;
    uint16_t gpsVersion = 123;
    uint8_t model = image::MODEL_M7;  // bits 10-15 of every version word
    std::string uiTag = image::UI_TAG;
    std::string dspTag = image::DSP_TAG;
    std::string gpsTag = image::GPS_TAG;
    bool uiMark = true;  // "DRSW" in each descriptor
    bool dspMark = true;
    bool gpsMark = true;
    bool versionInData = true;

    // Sound data: present when soundFlag is 1 and soundMark holds.
    uint8_t soundFlag = image::SOUND_FLAG_PRESENT;
    bool soundMark = true;  // "SNDD" at offset 12
    uint8_t soundExtLength = image::SOUND_EXT_LENGTH;
    uint32_t soundLength = 2048;
    uint16_t soundVersion = 17;
    bool soundTailMark = true;  // "DRSW" after the sound data
    std::string soundTag = image::SOUND_TAG;

    // Database: the header is written when dbLength is not 0 (dbLength counts the 12-byte tail).
    uint32_t dbLength = 1036;
    bool dbMark = true;  // "GPSD"
    uint8_t dbKind = image::DB_KIND_LRDB;
    std::string dbMagic{};  // overrides the kind's magic when not empty (four characters)
    uint32_t dbStamp = 20150312;
    uint16_t dbCheck = 0x1234;

    // Zero bytes after the last piece. A container must not end in its database's kind magic, or
    // it reads as a database-only image; 0 builds exactly that case.
    uint32_t trailerLength = 4;

    uint64_t seed = 1;
    int64_t truncateTo = -1;  // cut the image to this many bytes when >= 0
};

// The firmware components a container carries, in the order they lie in it: how the builder and its
// command line reach each one. The one place of the builder that names them; a further component is
// a further row (and its fields above).
struct BuiltFirmware {
    const char* key;      // "ui": --ui, --tag ui:TAG, --break tag:ui
    const char* label;    // "UI", in the layout and the help
    uint32_t maxLength;   // what its header field holds
    uint32_t headerAt;    // where the header keeps its length
    uint32_t headerBytes;
    uint32_t ContainerOptions::*length;
    uint16_t ContainerOptions::*version;
    std::string ContainerOptions::*tag;
    bool ContainerOptions::*mark;
    image::Piece piece;   // whose data area and descriptor the layout gives
};
constexpr size_t BUILT_FIRMWARE_COUNT = image::FIRMWARE_COUNT;
const std::array<BuiltFirmware, BUILT_FIRMWARE_COUNT>& BuiltFirmwares();
// The component called `key`; null for none.
const BuiltFirmware* BuiltFirmwareNamed(const std::string& key);

struct DatabaseOptions {
    uint32_t length = 1036;  // the whole file, tail included
    uint8_t kind = image::DB_KIND_LRDB;
    std::string magic{};  // overrides the kind's magic when not empty
    uint32_t stamp = 20150312;
    uint16_t check = 0x1234;
    uint64_t seed = 1;
    int64_t truncateTo = -1;
};

struct BuiltImage {
    std::vector<uint8_t> bytes;
    // Offsets as a reader computes them from the header that was written (containers only).
    image::ContainerLayout layout;
    uint8_t headerLength = 0;
    uint32_t soundLength = 0;  // as a reader finds it: 0 unless the extension is recognised
};

BuiltImage BuildContainer(const ContainerOptions& options = {});
BuiltImage BuildDatabaseImage(const DatabaseOptions& options = {});
// The size BuildContainer will produce before any truncation (to check it before building).
uint64_t ContainerSize(const ContainerOptions& options);

// Named breakages for the command line: "tag[:COMPONENT]", "drsw[:COMPONENT]",
// "version0[:COMPONENT]" (a component's key, the first by default), "magic", "date", "gpsd",
// "sound-tail", "truncate[:N]". Returns false for an unknown name.
bool ApplyBreak(ContainerOptions& options, const std::string& what);
bool ApplyBreak(DatabaseOptions& options, const std::string& what);
// The breakages' lines of a help text.
const std::string& BreakHelp();

// Deterministic filler bytes.
void FillSeeded(uint8_t* out, size_t count, uint64_t seed);

void PutLE16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// Writes the bytes to a file; false with a reason on failure.
bool WriteImageFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);

}  // namespace ostra::sim
