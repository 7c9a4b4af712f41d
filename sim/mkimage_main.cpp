// ostra-mkimage: builds sample images for tests, demos and benchmarks.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/lib/ImageBuilder.h"

using namespace ostra;

using namespace ostra::sim;

namespace {

constexpr uint64_t MAX_IMAGE_SIZE = 256ull << 20;  // sample images stay in memory while built

constexpr uint32_t MAX_FIRMWARE_VERSION = 1023;  // bits 0-9 of the version word

// The components' keys, comma-separated.
std::string ComponentKeys()
{
    std::string text;
    for (const BuiltFirmware& f : BuiltFirmwares())
        text += (text.empty() ? "" : ", ") + std::string(f.key);
    return text;
}

// "  --KEY LEN:VER ... [LEN:VER]" for each component, with its defaults.
std::string ComponentOptionLines()
{
    constexpr size_t OPTION_COLUMN = 24, DEFAULT_COLUMN = 80;
    const ContainerOptions defaults;
    std::string text;
    for (const BuiltFirmware& f : BuiltFirmwares()) {
        std::string line = std::string("  --") + f.key + " LEN:VER";
        line.resize(std::max(OPTION_COLUMN, line.size() + 1), ' ');
        line += std::string(f.label) + " component length and version";
        line.resize(std::max(DEFAULT_COLUMN, line.size() + 1), ' ');
        text += line + "[" + std::to_string(defaults.*f.length) + ":" + std::to_string(defaults.*f.version) + "]\n";
    }
    return text + "                        (LEN 0 leaves the component out)\n";
}

// Each component's label and default version, each followed by a comma.
std::string DefaultVersions()
{
    const ContainerOptions defaults;
    std::string text;
    for (const BuiltFirmware& f : BuiltFirmwares())
        text += std::string(f.label) + " " + std::to_string(defaults.*f.version) + ", ";
    return text;
}

void Usage(FILE* out)
{
    const std::string head = "usage: ostra-mkimage OUT.bin [options]\n"
                             "Builds a sample image. Without options: a firmware container for model 3 (M7) with\n" +
                             DefaultVersions() +
                             "sound data version 17 and a kind-3 database dated 20150312.\n"
                             "\n"
                             "Firmware container:\n" +
                             ComponentOptionLines() +
                             "  --model N             model code in every version word (1 M5, 3 M7, 4 M7 Aurel) [3]\n"
                             "  --tag COMP:TAG        the tag of the component COMP (" + ComponentKeys() +
                             "; 3 characters)\n";
    std::fputs(head.c_str(), out);
    std::fputs(
        "  --raw-data            do not put the version word into data bytes 0-1\n"
        "  --sound LEN:VER       sound data length and version; LEN 0: no sound data    [2048:17]\n"
        "  --no-sound            no sound extension at all\n"
        "  --sound-flag N        the header's sound flag byte                            [1]\n"
        "  --sound-ext N         sound extension length E                                [12]\n"
        "  --db KIND:LEN:STAMP   database kind (3 LRDB, 4 DFDB), body length including its\n"
        "                        12-byte tail (LEN 0: no database) and stamp             [3:1036:20150312]\n"
        "  --no-db               no database\n"
        "  --db-magic TEXT       four characters written as the database kind magic\n"
        "  --check V             database check value                                    [4660]\n"
        "  --trailer N           zero bytes after the last piece; 0 lets a container end in its\n"
        "                        database magic (it then reads as a database-only image)  [4]\n"
        "\n"
        "Database-only image:\n"
        "  --db-only             the image is just the database of --db (LEN: the whole file),\n"
        "                        with --check and --db-magic\n"
        "\n"
        "General:\n"
        "  --seed N              seed of the filler content                              [1]\n"
        "  --truncate N          cut the image to N bytes\n"
        "  --break WHAT          a deliberate fault (repeatable):\n",
        out);
    std::fputs(BreakHelp().c_str(), out);
    std::fputs("  --layout              print the offset of every piece\n"
               "  --help                this text\n"
               "\n"
               "Numbers are decimal or 0x-prefixed hexadecimal. Exit status: 0 written, 1 write failed,\n"
               "2 bad usage.\n",
               out);
}

// Ends the program with status 2, which keeps usage errors apart from the status 1 of a failed
// write. It is called only while options are read and checked, before WriteImageFile, so a refused
// command line leaves the output file untouched. Callers rely on it not returning: they go on
// without an else.
[[noreturn]] void Bad(const std::string& what)
{
    std::fprintf(stderr, "ostra-mkimage: %s\n", what.c_str());
    std::fputs("try 'ostra-mkimage --help'\n", stderr);
    std::exit(2);
}

// Reads a whole field as a number from 0 to max. The caller picks max to fit the type it stores
// into, so the narrowing casts in main lose nothing: a version of 1024 is refused here instead of
// being cut. `what` only names the field in the message.
uint64_t Number(const std::string& text, uint64_t max, const char* what)
{
    // strtoull accepts a minus sign and wraps the value round: "-1" would come back as UINT64_MAX,
    // which --seed allows. Signs are therefore refused before the conversion, and so is an empty
    // field, as in "6000:".
    if (text.empty() || text[0] == '-' || text[0] == '+')
        Bad(std::string("bad ") + what + ": '" + text + "'");
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for one of this number.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Three separate failures: errno catches overflow, where strtoull returns the largest value
    // and a max of UINT64_MAX would let it through; *end catches leftover text, as in "12x", where
    // parsing stops at the x; the last test is the option's own limit.
    if (errno || *end || v > max)
        Bad(std::string("bad ") + what + ": '" + text + "' (0 to " + std::to_string(max) + ")");
    return v;
}

// Cuts text at each colon and insists on exactly `parts` fields. "6000:7" has its colon at 4,
// giving "6000" and, from position 5, "7". Empty fields are kept, so "3::5" counts as three and
// the empty one is left for Number to refuse.
std::vector<std::string> Split(const std::string& text, size_t parts, const char* option)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        out.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (out.size() != parts)
        Bad(std::string(option) + " takes " + std::to_string(parts) + " fields separated by ':', got '" + text + "'");
    return out;
}

void PrintLayout(const BuiltImage& img, const ContainerOptions& o)
{
    const image::ContainerLayout& l = img.layout;
    std::printf("header length     %" PRId64 "\n", l.headerLength);
    constexpr int LABEL_WIDTH = 18;
    for (const BuiltFirmware& f : BuiltFirmwares()) {
        if (!(o.*f.length))
            continue;
        const std::string data = std::string(f.label) + " data", descriptor = std::string(f.label) + " descriptor";
        std::printf("%-*s%" PRId64 "\n%-*s%" PRId64 "\n", LABEL_WIDTH, data.c_str(), l.data[f.piece], LABEL_WIDTH,
                    descriptor.c_str(), l.descriptor[f.piece]);
    }
    if (img.soundLength) {
        std::printf("sound data        %" PRId64 "\nsound version     %" PRId64 "\nsound tail        %" PRId64 "\n",
                    l.soundData, l.soundVersion, l.soundTail);
    }
    if (o.dbLength) {
        std::printf("database header   %" PRId64 "\ndatabase body     %" PRId64 "\ncheck word        %" PRId64
                    "\nstamp             %" PRId64 "\nkind magic        %" PRId64 "\nend of body       %" PRId64 "\n",
                    l.dbHeader, l.dbBody, l.dbCheck, l.dbStamp, l.dbMagic, l.dbEnd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ContainerOptions c;
    DatabaseOptions d;
    bool dbOnly = false, layout = false;
    int64_t truncateTo = -1;
    std::vector<std::string> breaks;
    std::string out;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Bad(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (const BuiltFirmware* component = a.rfind("--", 0) == 0 ? BuiltFirmwareNamed(a.substr(2)) : nullptr) {
            auto f = Split(value(), 2, a.c_str());
            c.*component->length = uint32_t(Number(f[0], component->maxLength, "length"));
            c.*component->version = uint16_t(Number(f[1], MAX_FIRMWARE_VERSION, "version"));
        } else if (a == "--model") {
            c.model = uint8_t(Number(value(), 63, "model code"));
        } else if (a == "--tag") {
            auto f = Split(value(), 2, "--tag");
            const BuiltFirmware* component = BuiltFirmwareNamed(f[0]);
            if (!component)
                Bad("--tag: component must be one of " + ComponentKeys() + ", got '" + f[0] + "'");
            c.*component->tag = f[1];
        } else if (a == "--raw-data") {
            c.versionInData = false;
        } else if (a == "--sound") {
            auto f = Split(value(), 2, "--sound");
            c.soundLength = uint32_t(Number(f[0], UINT32_MAX, "sound length"));
            c.soundVersion = uint16_t(Number(f[1], 0xFFFF, "sound version"));
        } else if (a == "--no-sound") {
            c.soundMark = false;
            c.soundFlag = 0;
        } else if (a == "--sound-flag") {
            c.soundFlag = uint8_t(Number(value(), 255, "sound flag"));
        } else if (a == "--sound-ext") {
            c.soundExtLength = uint8_t(Number(value(), 255, "extension length"));
        } else if (a == "--db") {
            auto f = Split(value(), 3, "--db");
            d.kind = c.dbKind = uint8_t(Number(f[0], 255, "database kind"));
            d.length = c.dbLength = uint32_t(Number(f[1], UINT32_MAX, "database length"));
            d.stamp = c.dbStamp = uint32_t(Number(f[2], UINT32_MAX, "database stamp"));
        } else if (a == "--no-db") {
            c.dbLength = 0;
        } else if (a == "--db-magic") {
            std::string m = value();
            if (m.size() != 4)
                Bad("--db-magic takes exactly four characters");
            d.magic = c.dbMagic = m;
        } else if (a == "--check") {
            d.check = c.dbCheck = uint16_t(Number(value(), 0xFFFF, "check value"));
        } else if (a == "--trailer") {
            c.trailerLength = uint32_t(Number(value(), 1u << 20, "trailer length"));
        } else if (a == "--db-only") {
            dbOnly = true;
        } else if (a == "--seed") {
            d.seed = c.seed = Number(value(), UINT64_MAX, "seed");
        } else if (a == "--truncate") {
            truncateTo = int64_t(Number(value(), INT64_MAX, "truncation length"));
        } else if (a == "--break") {
            breaks.push_back(value());
        } else if (a == "--layout") {
            layout = true;
        } else if (!a.empty() && a[0] == '-') {
            Bad("unknown option '" + a + "'");
        } else if (out.empty()) {
            out = a;
        } else {
            Bad("more than one output file ('" + out + "', '" + a + "')");
        }
    }
    if (out.empty())
        Bad("no output file given");
    if (dbOnly && d.length == 0)
        Bad("a database-only image needs a database length above 0");

    // Breaks go last so that "truncate" sees the final size.
    for (const auto& b : breaks) {
        if (dbOnly ? !ApplyBreak(d, b) : !ApplyBreak(c, b))
            Bad("unknown --break '" + b + "'" + (dbOnly ? " for a database-only image" : ""));
    }
    if (truncateTo >= 0)
        c.truncateTo = d.truncateTo = truncateTo;

    uint64_t size = dbOnly ? d.length : ContainerSize(c);
    if (size > MAX_IMAGE_SIZE)
        Bad("the image would be " + std::to_string(size) + " bytes; at most " + std::to_string(MAX_IMAGE_SIZE));

    BuiltImage img = dbOnly ? BuildDatabaseImage(d) : BuildContainer(c);
    std::string error;
    if (!WriteImageFile(out, img.bytes, &error)) {
        std::fprintf(stderr, "ostra-mkimage: cannot write '%s': %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("wrote %s: %zu bytes, %s\n", out.c_str(), img.bytes.size(),
                dbOnly ? "database-only image" : "firmware container");
    if (layout && !dbOnly)
        PrintLayout(img, c);
    return 0;
}
