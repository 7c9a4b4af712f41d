#include "sim/lib/ImageBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/Scramble.h"

namespace ostra::sim {

namespace {

// Pieces get their own filler streams so that changing one length leaves the others' bytes alone.
// The firmware's streams come first, one for each in the order of their table.
constexpr uint64_t FIRMWARE_STREAM = 1;
enum Stream : uint64_t { SOUND_STREAM = FIRMWARE_STREAM + BUILT_FIRMWARE_COUNT, DB_STREAM, DB_ONLY_STREAM };
constexpr uint32_t UI_HEADER_BYTES = 3;  // the UI length field has 24 bits
constexpr uint32_t LENGTH_BYTES = 4;

constexpr uint8_t PAD_BYTE = 0xFF;  // data area bytes past the component's length

// The state is a plain counter with a fixed odd step, and only the returned copy is mixed. Equal
// starting states therefore give equal sequences.
uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The stream number is added after the multiplication, so the pieces differ even for seed 0, where
// the result is just the stream number.
uint64_t StreamSeed(uint64_t seed, uint64_t stream) { return seed * 0x100000001B3ull + stream; }

// Grows the vector with zeros when the write ends past it, so a write never overruns. The data
// must not point into the vector itself, because growing may move its storage.
void Put(std::vector<uint8_t>& bytes, size_t offset, const void* data, size_t count)
{
    if (bytes.size() < offset + count)
        bytes.resize(offset + count);
    std::memcpy(bytes.data() + offset, data, count);
}

// Exactly n characters: cut, or padded with NULs.
void PutText(std::vector<uint8_t>& bytes, size_t offset, const std::string& text, size_t n)
{
    std::string t = text.substr(0, n);
    t.resize(n, '\0');
    Put(bytes, offset, t.data(), n);
}

// The stream starts afresh at the piece's first byte, so the content depends on the seed and not
// on the offset. A longer piece begins with the same bytes as a shorter one.
void PutSeeded(std::vector<uint8_t>& bytes, size_t offset, size_t count, uint64_t seed)
{
    if (bytes.size() < offset + count)
        bytes.resize(offset + count);
    FillSeeded(bytes.data() + offset, count, seed);
}

struct Plan {
    uint8_t headerLength;
    std::array<uint32_t, BUILT_FIRMWARE_COUNT> length;  // each as its header field holds it
    uint32_t soundLength;
    image::ContainerLayout layout;
    uint64_t size;
};

Plan MakePlan(const ContainerOptions& o)
{
    Plan p{};
    bool soundRecognised = o.soundFlag == image::SOUND_FLAG_PRESENT && o.soundMark;
    p.headerLength =
        soundRecognised ? uint8_t(image::IMAGE_HEADER_SIZE + o.soundExtLength) : uint8_t(image::IMAGE_HEADER_SIZE);
    p.soundLength = soundRecognised ? o.soundLength : 0;
    image::PerFirmware<uint32_t> byPiece{};
    for (size_t i = 0; i < BUILT_FIRMWARE_COUNT; ++i) {
        p.length[i] = o.*BuiltFirmwares()[i].length & BuiltFirmwares()[i].maxLength;
        byPiece[BuiltFirmwares()[i].piece] = p.length[i];
    }
    p.layout = image::ComputeContainerLayout(p.headerLength, byPiece, p.soundLength, o.dbLength);
    uint64_t end = uint64_t(o.dbLength ? p.layout.dbEnd : p.layout.dbHeader) + o.trailerLength;
    end = std::max<uint64_t>(end, image::IMAGE_HEADER_SIZE);
    if (o.soundMark) {
        end = std::max<uint64_t>(end, 20);
        if (image::IMAGE_HEADER_SIZE + o.soundExtLength >= 24)
            end = std::max<uint64_t>(end, 24);
        if (p.headerLength >= 21)
            end = std::max<uint64_t>(end, p.headerLength);
    }
    p.size = end;
    return p;
}

void PutComponent(std::vector<uint8_t>& bytes, int64_t dataAt, int64_t descriptorAt, uint32_t length,
                  uint16_t version, uint8_t model, const std::string& tag, bool mark, bool versionInData,
                  uint64_t seed)
{
    if (length == 0)
        return;
    size_t area = size_t(image::DataAreaSize(length));
    PutSeeded(bytes, size_t(dataAt), length, seed);
    std::fill(bytes.begin() + dataAt + length, bytes.begin() + dataAt + int64_t(area), PAD_BYTE);
    uint16_t word = image::MakeVersionWord(version, model);
    if (versionInData)
        PutLE16(bytes, size_t(dataAt), word);
    PutLE16(bytes, size_t(descriptorAt), word);
    PutText(bytes, size_t(descriptorAt) + 2, mark ? image::COMPONENT_MAGIC : "", 4);
    PutText(bytes, size_t(descriptorAt) + 6, tag, 3);
}

std::string MagicFor(const std::string& overrideMagic, uint8_t kind)
{
    if (!overrideMagic.empty())
        return overrideMagic;
    const char* m = image::DbMagicForKind(kind);
    return m ? m : "NODB";
}

// The database tail: check word, stamp and magic, each where it fits at the end of [start, end).
void PutDbTail(std::vector<uint8_t>& bytes, uint64_t start, uint64_t end, const std::string& magic, uint32_t stamp,
               uint16_t check, uint64_t seed)
{
    uint64_t len = end - start;
    if (len >= 4)
        PutText(bytes, size_t(end - 4), magic, 4);
    if (len >= 8)
        PutLE32(bytes, size_t(end - 8), stamp);
    if (len >= image::DB_TAIL_SIZE) {
        uint8_t word[4];
        FillSeeded(word, 4, seed ^ 0xC0FFEE);
        word[0] = uint8_t(check);
        word[1] = uint8_t(check >> 8);
        // The device-side kind follows the magic actually written.
        uint8_t kind = magic.size() >= 4 ? image::DbKindFromMagic(reinterpret_cast<const uint8_t*>(magic.data())) : 0;
        image::UnscrambleDbBytes(word, 4, kind);
        Put(bytes, size_t(end - image::DB_TAIL_SIZE), word, 4);
    }
}

// "NAME" (the first component) or "NAME:KEY"; false when `what` is neither.
bool ComponentOf(const std::string& what, const std::string& name, const BuiltFirmware*& component)
{
    if (what == name) {
        component = &BuiltFirmwares()[0];
        return true;
    }
    if (what.rfind(name + ":", 0) == 0) {
        component = BuiltFirmwareNamed(what.substr(name.size() + 1));
        return component != nullptr;
    }
    return false;
}

std::string Keys(const char* separator)
{
    std::string text;
    for (const BuiltFirmware& f : BuiltFirmwares())
        text += (text.empty() ? "" : separator) + std::string(f.key);
    return text;
}

void PutLE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, uint32_t count)
{
    uint8_t b[LENGTH_BYTES];
    const uint32_t n = std::min(count, LENGTH_BYTES);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = uint8_t(value >> (8 * i));
    Put(bytes, offset, b, n);
}

// Takes plain digits only, so signs and spaces are refused. At most 15 digits are allowed, which
// keeps the value far inside 64 bits; on failure out is left as it was.
bool ParseCount(const std::string& text, int64_t& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15)
        return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

const std::array<BuiltFirmware, BUILT_FIRMWARE_COUNT>& BuiltFirmwares()
{
    static const std::array<BuiltFirmware, BUILT_FIRMWARE_COUNT> table = {{
        {"ui", "UI", image::MAX_UI_LENGTH, 0, UI_HEADER_BYTES, &ContainerOptions::uiLength,
         &ContainerOptions::uiVersion, &ContainerOptions::uiTag, &ContainerOptions::uiMark,
         image::Piece::Ui},
        {"dsp", "DSP", UINT32_MAX, image::HEADER_DSP_LENGTH_AT, LENGTH_BYTES, &ContainerOptions::dspLength,
         &ContainerOptions::dspVersion, &ContainerOptions::dspTag, &ContainerOptions::dspMark,
         image::Piece::Dsp},
        {"gps", "GPS", UINT32_MAX, image::HEADER_GPS_LENGTH_AT, LENGTH_BYTES, &ContainerOptions::gpsLength,
         &ContainerOptions::gpsVersion, &ContainerOptions::gpsTag, &ContainerOptions::gpsMark,
         image::Piece::Gps},
    }};
    return table;
}

const BuiltFirmware* BuiltFirmwareNamed(const std::string& key)
{
    for (const BuiltFirmware& f : BuiltFirmwares())
        if (key == f.key)
            return &f;
    return nullptr;
}

const std::string& BreakHelp()
{
    const auto line = [](std::string option, const std::string& text) {
        option = "  " + option;
        constexpr size_t COLUMN = 24;
        option.resize(std::max(COLUMN, option.size() + 1), ' ');
        return option + text + "\n";
    };
    const std::string keys = "[:" + Keys("|") + "]";
    static const std::string text =
        line("tag" + keys, std::string("wrong component tag (default ") + BuiltFirmwares()[0].key + ")") +
        line("drsw" + keys, "no \"DRSW\" in the component descriptor") +
        line("version0" + keys, "component version 0") +
        "  magic                 database kind magic neither LRDB nor DFDB\n"
        "  date                  impossible database stamp (20131231; 10000 for kind 4)\n"
        "  stamp7                seven-digit kind-3 stamp (1234567)\n"
        "  gpsd                  no \"GPSD\" database header (container)\n"
        "  sound-tail            no \"DRSW\" after the sound data\n"
        "  truncate[:N]          cut the image to N bytes (default: half its size)\n";
    return text;
}

// Each generated value supplies eight bytes, lowest first, whatever the host's byte order. For a
// count of 10 the second value supplies just two.
void FillSeeded(uint8_t* out, size_t count, uint64_t seed)
{
    uint64_t state = seed;
    for (size_t i = 0; i < count; i += 8) {
        uint64_t r = SplitMix(state);
        for (size_t k = 0; k < 8 && i + k < count; ++k)
            out[i + k] = uint8_t(r >> (8 * k));
    }
}

void PutLE16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    Put(bytes, offset, b, 2);
}

// Low byte first: 20150312 is 0x01337828 and is stored as 28 78 33 01.
void PutLE32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Put(bytes, offset, b, 4);
}

uint64_t ContainerSize(const ContainerOptions& o) { return MakePlan(o).size; }

BuiltImage BuildContainer(const ContainerOptions& o)
{
    Plan p = MakePlan(o);
    const image::ContainerLayout& l = p.layout;
    BuiltImage img;
    img.layout = l;
    img.headerLength = p.headerLength;
    img.soundLength = p.soundLength;
    std::vector<uint8_t>& b = img.bytes;
    b.assign(size_t(p.size), 0);

    for (size_t i = 0; i < BUILT_FIRMWARE_COUNT; ++i) {
        const BuiltFirmware& f = BuiltFirmwares()[i];
        PutComponent(b, l.data[f.piece], l.descriptor[f.piece], p.length[i], o.*f.version, o.model, o.*f.tag, o.*f.mark,
                     o.versionInData, StreamSeed(o.seed, FIRMWARE_STREAM + i));
    }

    if (p.soundLength) {
        uint64_t seed = StreamSeed(o.seed, SOUND_STREAM);
        PutSeeded(b, size_t(l.soundData), p.soundLength, seed);
        if (p.soundLength >= image::SOUND_VERSION_BYTES) {
            uint8_t tail[image::SOUND_VERSION_BYTES];
            FillSeeded(tail, sizeof tail, seed ^ 0x50D);
            tail[0] = uint8_t(o.soundVersion);
            tail[1] = uint8_t(o.soundVersion >> 8);
            image::UnscrambleSoundBytes(tail, sizeof tail);
            Put(b, size_t(l.soundVersion), tail, sizeof tail);
        }
        PutText(b, size_t(l.soundTail), o.soundTailMark ? image::COMPONENT_MAGIC : "", 4);
        PutText(b, size_t(l.soundTail) + 4, o.soundTag, 3);
    }

    if (o.dbLength) {
        uint64_t seed = StreamSeed(o.seed, DB_STREAM);
        PutText(b, size_t(l.dbHeader), o.dbMark ? image::DB_HEADER_MAGIC : "", 4);
        PutLE32(b, size_t(l.dbHeader) + 4, 0);
        PutLE32(b, size_t(l.dbHeader) + 8, o.dbLength);
        PutSeeded(b, size_t(l.dbBody), o.dbLength, seed);
        PutDbTail(b, uint64_t(l.dbBody), uint64_t(l.dbEnd), MagicFor(o.dbMagic, o.dbKind), o.dbStamp, o.dbCheck, seed);
    }

    // The header goes last so that the fields asked for stand even where a broken layout overlaps them.
    for (size_t i = 0; i < BUILT_FIRMWARE_COUNT; ++i)
        PutLE(b, BuiltFirmwares()[i].headerAt, p.length[i], BuiltFirmwares()[i].headerBytes);
    Put(b, image::HEADER_SOUND_FLAG_AT, &o.soundFlag, 1);
    if (o.soundMark) {
        PutText(b, 12, image::SOUND_EXT_MAGIC, 4);
        uint8_t ext[4] = {o.soundExtLength, 0, 0, 0};
        Put(b, 16, ext, 4);
        // Both places a sound length is read from: offset 20 and the extension's last four bytes.
        if (image::IMAGE_HEADER_SIZE + o.soundExtLength >= 24)
            PutLE32(b, 20, o.soundLength);
        if (p.headerLength >= 21)
            PutLE32(b, size_t(p.headerLength) - 4, o.soundLength);
    }

    if (o.truncateTo >= 0 && uint64_t(o.truncateTo) < b.size())
        b.resize(size_t(o.truncateTo));
    return img;
}

// The length includes the tail, which replaces the last bytes of the filler. Layout, header length
// and sound length are not set here.
BuiltImage BuildDatabaseImage(const DatabaseOptions& o)
{
    BuiltImage img;
    uint64_t seed = StreamSeed(o.seed, DB_ONLY_STREAM);
    img.bytes.resize(o.length);
    FillSeeded(img.bytes.data(), o.length, seed);
    PutDbTail(img.bytes, 0, o.length, MagicFor(o.magic, o.kind), o.stamp, o.check, seed);
    if (o.truncateTo >= 0 && uint64_t(o.truncateTo) < img.bytes.size())
        img.bytes.resize(size_t(o.truncateTo));
    return img;
}

bool ApplyBreak(ContainerOptions& o, const std::string& what)
{
    const BuiltFirmware* c = nullptr;
    if (ComponentOf(what, "tag", c)) {
        o.*c->tag = "BAD";
    } else if (ComponentOf(what, "drsw", c)) {
        o.*c->mark = false;
    } else if (ComponentOf(what, "version0", c)) {
        o.*c->version = 0;
    } else if (what == "magic") {
        o.dbMagic = "XXDB";
    } else if (what == "date") {
        o.dbStamp = o.dbKind == image::DB_KIND_DFDB ? 10000 : 20131231;
    } else if (what == "stamp7") {
        o.dbStamp = 1234567;
    } else if (what == "gpsd") {
        o.dbMark = false;
    } else if (what == "sound-tail") {
        o.soundTailMark = false;
    } else if (what == "truncate") {
        o.truncateTo = int64_t(ContainerSize(o) / 2);
    } else if (what.rfind("truncate:", 0) == 0) {
        return ParseCount(what.substr(9), o.truncateTo);
    } else {
        return false;
    }
    return true;
}

bool ApplyBreak(DatabaseOptions& o, const std::string& what)
{
    if (what == "magic")
        o.magic = "XXDB";
    else if (what == "date")
        o.stamp = o.kind == image::DB_KIND_DFDB ? 10000 : 20131231;
    else if (what == "stamp7")
        o.stamp = 1234567;
    else if (what == "truncate")
        o.truncateTo = o.length / 2;
    else if (what.rfind("truncate:", 0) == 0)
        return ParseCount(what.substr(9), o.truncateTo);
    else
        return false;
    return true;
}

// An empty vector gives an empty file and counts as success. The error pointer may be null.
bool WriteImageFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    int saved = errno;
    // The close comes first in the expression so that it also runs after a short write. Its result
    // counts because buffered bytes may fail to reach the file only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok && error)
        *error = std::strerror(saved ? saved : errno);
    return ok;
}

}  // namespace ostra::sim
