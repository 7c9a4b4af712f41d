// The station's soak: one `ostra station` process over several ports, and many simulated devices
// plugged and pulled on them, one device per port at a time, each with its own versions and a random
// fault, some pulled while the station works on them. At the end every device has exactly one record
// line, every line parses, each outcome agrees with what its device stored, and the station holds no
// more memory, descriptors or threads after the last device than after the first hundred.
//
//   SOAK_SEED=1 SOAK_DEVICES=1000 SOAK_PORTS=8 ostra-station-soak [WORKDIR]
//
// A port is a symlink the soak owns, pointed at each new device's terminal and removed when the
// device is pulled, so that its path stays the same while devices come and go.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/Components.h"
#include "download/Download.h"
#include "image/ImageLayout.h"
#include "sim/lib/ImageBuilder.h"
#include "wire/Wire.h"

using namespace ostra;

extern char** environ;

using namespace ostra::sim;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

// How long the soak waits on the station and the devices before it calls the wait a disagreement.
constexpr auto LINE_LIMIT = std::chrono::seconds(120);  // from plugging a device to its record line
constexpr auto SETTLE_LIMIT = std::chrono::seconds(20);  // from the last pull to an idle station
constexpr auto STOP_LIMIT = std::chrono::seconds(30);    // from Ctrl-C to the station's exit
constexpr auto DEVSIM_START_LIMIT = std::chrono::seconds(5);
constexpr int POLL_MS = 10;
// Idle figures are taken once this many samples in a row, this far apart, agree.
constexpr int STABLE_SAMPLES = 5;
constexpr auto SAMPLE_EVERY = std::chrono::milliseconds(100);
// The heap may keep a little more after a long run than after a short one; descriptors and threads
// may not.
constexpr long RSS_TOLERANCE_KB = 1024;
constexpr uint64_t DEFAULT_DEVICES = 1000;
constexpr uint64_t DEFAULT_PORTS = 8;
constexpr uint64_t CHECKPOINT_DEVICES = 100;
constexpr int VERSION_MAX = 1023;  // ten bits in the device's answer
constexpr int SOUND_MAX = 255;     // one byte in the device's answer
constexpr size_t PIECES = download::PART_COUNT;
// The image's database is newer than any device's.
constexpr uint32_t IMAGE_YEAR = 2020, DEVICE_FIRST_YEAR = 2010, DEVICE_LAST_YEAR = 2019;

// The pieces in sending order: as the record names them, as the simulated device stores them (the
// piece's key), and the word whose write the device's trace reports with the version it then holds.
const char* PieceName(size_t p) { return download::Components()[p].name; }
const char* PieceKey(size_t p) { return download::Components()[p].key; }
std::string PieceFile(size_t p) { return std::string(PieceKey(p)) + ".bin"; }
const char* const PIECE_WORD[PIECES] = {"UWS", "DSW", "FSW", "VWU", "DBW"};
constexpr size_t DB_PIECE = image::Index(download::Part::Db);

const std::set<std::string> KNOWN_KINDS = {
    "no-device",   "wrong-model",      "no-answer", "wrong-answer", "refused",        "device-gone", "write-failed",
    "image-changed", "image-unreadable", "no-memory", "interrupted",  "clearing-limit", "not-taken",   "unverified"};
const char* const RECORD_KEYS[] = {"time",   "port", "usb",  "model",   "before", "after",
                                   "result", "failure", "sent", "seconds", "image"};

using Versions = std::array<long long, PIECES>;

uint64_t EnvNumber(const char* name, uint64_t def)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

uint32_t Between(std::mt19937_64& rng, uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); }

template <class T>
T Pick(std::mt19937_64& rng, const std::vector<T>& v)
{
    return v[rng() % v.size()];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A database date as the device reports it, YYYYMMDD.
long long RandomDate(std::mt19937_64& rng, uint32_t fromYear, uint32_t toYear)
{
    constexpr uint32_t MONTHS = 12, DAYS = 28;
    return (long long)Between(rng, fromYear, toYear) * 10000 + Between(rng, 1, MONTHS) * 100 + Between(rng, 1, DAYS);
}

// ---------------------------------------------------------------------------------------------
// The image and what a device must hold of it.

struct Image {
    ContainerOptions options;
    BuiltImage built;
    std::string path;
    Versions versions{};
    std::array<std::vector<uint8_t>, PIECES> pieces;  // as the device stores each
};

Image MakeImage(uint64_t seed, const fs::path& dir)
{
    std::mt19937_64 rng(seed);
    Image img;
    ContainerOptions& o = img.options;
    o.seed = seed;
    o.model = image::MODEL_M7;
    o.uiLength = Between(rng, wire::FW_PACKET, 4 * wire::FW_PACKET);
    o.uiVersion = uint16_t(Between(rng, 2, VERSION_MAX));
    o.dspLength = Between(rng, wire::FW_PACKET, 3 * wire::FW_PACKET);
    o.dspVersion = uint16_t(Between(rng, 2, VERSION_MAX));
    o.gpsLength = Between(rng, wire::FW_PACKET, 3 * wire::FW_PACKET);
    o.gpsVersion = uint16_t(Between(rng, 2, VERSION_MAX));
    o.soundFlag = image::SOUND_FLAG_PRESENT;
    // Whole packets: the device reads its version from the last bytes it receives, and a run sends
    // whole packets only.
    o.soundLength = Between(rng, 1, 2) * wire::SOUND_PACKET;
    o.soundVersion = uint16_t(Between(rng, 2, SOUND_MAX));
    // Always a database: it goes last, so that its storing marks the end of a device's update.
    o.dbLength = image::DB_TAIL_SIZE + Between(rng, 1, 4) * wire::DB_PACKET + Between(rng, 0, 60);
    o.dbStamp = uint32_t(RandomDate(rng, IMAGE_YEAR, IMAGE_YEAR));
    img.built = BuildContainer(o);
    img.path = fs::absolute(dir / "image.bin").string();
    std::string err;
    if (!WriteImageFile(img.path, img.built.bytes, &err)) {
        std::fprintf(stderr, "ostra-station-soak: %s\n", err.c_str());
        std::exit(2);
    }
    img.versions = {o.uiVersion, o.dspVersion, o.gpsVersion, o.soundVersion, o.dbStamp};

    const image::ImageLayout l = image::ReadImageLayout(image::CMemoryImage(img.built.bytes));
    const auto& s = l.send;
    struct Span {
        int64_t at;
        uint64_t length;
    };
    image::PerPiece<Span> spans{};
    for (size_t p = 0; p < image::FIRMWARE_COUNT; ++p)
        spans[p] = {s.firmwareStart[p], s.firmwareSize[p] / wire::FW_PACKET * wire::FW_PACKET};
    spans[download::Part::Sound] = {s.soundStart, s.soundLength / wire::SOUND_PACKET * wire::SOUND_PACKET};
    spans[DB_PIECE] = {s.dbBody, uint64_t{download::DbPacketCount(s.dbLength)} * wire::DB_PACKET};
    for (size_t p = 0; p < PIECES; ++p)
        img.pieces[p].assign(img.built.bytes.begin() + spans[p].at,
                             img.built.bytes.begin() + spans[p].at + int64_t(spans[p].length));
    return img;
}

// ---------------------------------------------------------------------------------------------
// Child processes.

struct Spawned {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output
    int err = -1;  // read end of its standard error, or -1
};

Spawned Spawn(std::vector<std::string> args, bool pipeErr, const std::string& errFile = {})
{
    Spawned s;
    int out[2], err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0)
        return s;
    if (pipeErr && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return s;
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (pipeErr)
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (pipeErr)
        ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        if (pipeErr)
            ::close(err[0]);
        s.pid = -1;
        return s;
    }
    s.out = out[0];
    s.err = pipeErr ? err[0] : -1;
    return s;
}

// Reads whole lines from a descriptor as they come.
class LineReader {
public:
    explicit LineReader(int fd = -1) : m_fd(fd) {}
    // False once the writer has closed its end.
    bool Pump(std::vector<std::string>& lines)
    {
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        m_partial.append(buf, size_t(n));
        for (size_t nl; (nl = m_partial.find('\n')) != std::string::npos;) {
            lines.push_back(m_partial.substr(0, nl));
            m_partial.erase(0, nl + 1);
        }
        return true;
    }
    const std::string& Partial() const { return m_partial; }

private:
    int m_fd;
    std::string m_partial;
};

long CountEntries(const std::string& dir)
{
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

long RssKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct Figures {
    long rssKb = -1, fds = -1, threads = -1;
    uint64_t devices = 0;
    double atSeconds = 0;
    bool stable = false;
};

Figures Sample(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    return {RssKb(pid), CountEntries(proc + "/fd"), CountEntries(proc + "/task")};
}

// ---------------------------------------------------------------------------------------------
// The simulated devices.

enum class Pull {
    AfterLine,  // once the station has recorded the device
    Early,      // a while after the station first wakes it
    ReadBack,   // a moment after it stored the database, the last piece: the end and the read-back
};
const char* PullName(Pull p) { return p == Pull::AfterLine ? "after" : p == Pull::Early ? "early" : "readback"; }

struct Device {
    uint64_t index = 0;
    size_t port = 0;
    unsigned model = image::MODEL_M7;
    Versions initial{};
    std::vector<std::string> faults;
    Pull pull = Pull::AfterLine;
    uint32_t pullDelayMs = 0;
    fs::path dir;

    Spawned proc;
    std::string pty;
    Clock::time_point pluggedAt;
    std::optional<Clock::time_point> pullAt;
    bool pulled = false;
    bool goneAtLine = false;  // pulled, or vanished by itself, before its line came

    std::string trace;  // what the device's trace holds so far
    size_t traceRead = 0;
    std::optional<json> line;
    std::string lineText;
    std::vector<std::string> lateLines;  // lines for this port that came after this device's

    std::string Describe() const
    {
        std::ostringstream s;
        s << "model " << model << " versions";
        for (long long v : initial)
            s << ' ' << v;
        s << " pull " << PullName(pull);
        if (pull != Pull::AfterLine)
            s << '+' << pullDelayMs << "ms";
        s << " |";
        for (const auto& f : faults)
            s << ' ' << f;
        return s.str();
    }
    bool Traced(const std::string& text) const { return trace.find("\n" + text + "\n") != std::string::npos; }
};

// What the device's trace gained since it was last read; its text starts with a line end, so that
// every whole line can be looked for as "\nLINE\n".
void RefreshTrace(Device& d)
{
    std::ifstream in(d.dir / "trace");
    in.seekg(std::streamoff(d.traceRead));
    const std::string more(std::istreambuf_iterator<char>(in), {});
    if (d.trace.empty())
        d.trace = "\n";
    d.trace += more;
    d.traceRead += more.size();
}

// One fault, as simulator options.
std::vector<std::string> RandomFault(std::mt19937_64& rng)
{
    const std::string count = std::to_string(Between(rng, 1, wire::RETRY_LIMIT + 1));
    const std::string packet = std::to_string(Between(rng, 0, 2));
    const std::vector<std::string> queries = {"SWV", "VDF", "VSF", "VBD", "VVR"};
    const std::vector<std::string> writes = {"UWS", "DSW", "FSW", "VWU", "DBW"};
    switch (rng() % 13) {
    case 0: return {"--nak-packet", packet + ":" + count};
    case 1: return {"--nak-packet-number", packet + ":" + count};
    case 2: return {"--wrong-echo", Pick<std::string>(rng, {"count", "check", "stamp", "payload"}) + ":" + count};
    case 3: return {"--silent-after", std::to_string(Between(rng, 0, 3))};
    case 4: return {"--silent-after-bytes", std::to_string(Between(rng, 1, 12000))};
    case 5: return {"--vanish-after", std::to_string(Between(rng, 0, 3))};
    case 6: return {"--release-nak"};
    case 7: return {"--stray-byte"};
    case 8: return {"--wrong-word", Pick<std::string>(rng, {"SYN", "SWV", "UWS", "DSW", "FSW", "VWU", "DBW"})};
    case 9: return {"--end-nak", Pick(rng, writes) + ":" + count};
    case 10: return {"--late-answer", Pick<std::string>(rng, {"SYN", "UWS", "DSW", "FSW", "VWU", "DBW"})};
    case 11:
        // A count below the tool's retries is a slow device; "always" never answers that query.
        return rng() % 2 ? std::vector<std::string>{"--fail-query", Pick(rng, queries) + ":" + count}
                         : std::vector<std::string>{"--fail-query", Pick(rng, queries)};
    default: return {"--latency-ms", std::to_string(Between(rng, 5, 40))};
    }
}

// A version other than the image's, in the device's range.
long long Other(std::mt19937_64& rng, long long image, long long lo, long long hi)
{
    long long v = lo + (long long)(rng() % uint64_t(hi - lo + 1));
    return v == image ? (v == hi ? lo : v + 1) : v;
}

Device RandomDevice(uint64_t seed, uint64_t index, const Image& img)
{
    std::mt19937_64 rng(seed * 1000003 + index);
    Device d;
    d.index = index;
    d.model = rng() % 16 == 0 ? Pick<unsigned>(rng, {image::MODEL_M5, image::MODEL_M7_AUREL}) : image::MODEL_M7;
    const auto& v = img.versions;
    // The UI version tells the device in the record's "before"; the rest are random.
    const long long ui = 1 + (long long)(index % (VERSION_MAX - 1));
    d.initial = {ui == v[0] ? ui + 1 : ui, Other(rng, v[1], 1, VERSION_MAX), Other(rng, v[2], 1, VERSION_MAX),
                 Other(rng, v[3], 1, SOUND_MAX), RandomDate(rng, DEVICE_FIRST_YEAR, DEVICE_LAST_YEAR)};
    const unsigned kind = unsigned(rng() % 100);
    if (kind < 10) {
        d.initial = v;  // up to date
    } else if (kind < 25) {
        for (size_t p = 0; p < PIECES; ++p)
            if (rng() % 2)
                d.initial[p] = v[p];  // partly up to date
    }
    const unsigned faults = rng() % 100 < 45 ? 0 : rng() % 5 == 0 ? 2 : 1;
    for (unsigned i = 0; i < faults; ++i) {
        auto f = RandomFault(rng);
        d.faults.insert(d.faults.end(), f.begin(), f.end());
    }
    const unsigned pull = unsigned(rng() % 100);
    if (pull < 15) {
        d.pull = Pull::Early;
        d.pullDelayMs = Between(rng, 0, 2500);
    } else if (pull < 30) {
        d.pull = Pull::ReadBack;
        d.pullDelayMs = Between(rng, 0, 1500);
        d.initial[DB_PIECE] = RandomDate(rng, DEVICE_FIRST_YEAR, DEVICE_LAST_YEAR);  // so that the database goes
    }
    return d;
}

// ---------------------------------------------------------------------------------------------
// Agreement of a record line with what its device stored.

// A text member, or "" where there is none.
std::string Text(const json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

// A member as JSON text, "absent" where there is none.
std::string Member(const json& obj, const char* key)
{
    return obj.is_object() && obj.contains(key) ? obj[key].dump() : "absent";
}

std::optional<long long> Number(const json& obj, const char* key)
{
    if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number_integer())
        return std::nullopt;
    return obj[key].get<long long>();
}

// Where a device's record line says what did not happen. The simulated device keeps a piece (in its
// store, and as the version it then reports) only when the piece's last packet and its closing "END"
// came, and it reports exactly what it holds; so:
// - every line names the device's port and the image, and each version in "before" (or "after") is
//   what the device held before the run (or holds at its end) wherever the line gives one;
// - whatever the device stored is the image's piece byte for byte;
// - completed: no failure, the pieces stored are the pieces sent, each now at the image's version,
//   and "after" says so;
// - up-to-date and refused: no failure, nothing sent, nothing stored, and up-to-date only for a
//   device that held the image's versions;
// - failed: a known kind, and nothing stored but what was sent and the piece under way; not-taken
//   only when the device answered with another version than it was sent; unverified only when the
//   update ran to its end; device-gone only for a device pulled or vanished before its line;
//   wrong-model only for a device of another model, which never gets anything.
// Faults and load may make a run fail; failing is never a disagreement, a false failure is.
std::vector<std::string> Disagreements(const Device& d, const Image& img, const std::string& portPath)
{
    std::vector<std::string> bad;
    auto say = [&](const std::string& s) { bad.push_back(s); };
    if (!d.line) {
        say("no record line");
        return bad;
    }
    for (const auto& extra : d.lateLines)
        say("a second record line: " + extra);
    const json& l = *d.line;
    for (const char* key : RECORD_KEYS)
        if (!l.contains(key))
            say(std::string("no \"") + key + "\" in the line");
    if (!bad.empty())
        return bad;
    if (l["port"] != portPath)
        say("port " + l["port"].dump());
    if (Text(l["image"], "path") != img.path)
        say("image " + l["image"].dump());

    // What the device holds now: its store, and the versions its trace says each write left.
    std::array<std::optional<std::vector<uint8_t>>, PIECES> stored;
    Versions final = d.initial;
    for (size_t p = 0; p < PIECES; ++p) {
        const fs::path file = d.dir / "store" / PieceFile(p);
        if (fs::exists(file)) {
            std::ifstream in(file, std::ios::binary);
            stored[p] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        const std::string word = std::string("\n") + PIECE_WORD[p] + " version ";
        for (size_t at = d.trace.find(word); at != std::string::npos; at = d.trace.find(word, at + 1))
            final[p] = std::atoll(d.trace.c_str() + at + word.size());
    }
    std::set<std::string> storedNames, sentNames;
    for (size_t p = 0; p < PIECES; ++p) {
        if (!stored[p])
            continue;
        storedNames.insert(PieceName(p));
        // The device keeps a piece only when its last packet and the closing "END" came.
        if (*stored[p] != img.pieces[p])
            say(std::string(PieceFile(p)) + " stored differs from the image (" + std::to_string(stored[p]->size()) +
                " of " + std::to_string(img.pieces[p].size()) + " bytes)");
    }
    if (l["sent"].is_array())
        for (const auto& s : l["sent"])
            sentNames.insert(s.is_string() ? s.get<std::string>() : s.dump());
    else
        say("\"sent\" is not a list");

    auto versionsAgree = [&](const json& v, const char* which) {
        for (size_t p = 0; p < PIECES; ++p) {
            const auto n = Number(v, PieceKey(p));
            const long long want = std::string(which) == "before" ? d.initial[p] : final[p];
            if (n && *n != want)
                say(std::string(which) + "." + PieceKey(p) + " " + std::to_string(*n) + ", the device held " +
                    std::to_string(want));
        }
    };
    if (!l["before"].is_object())
        say("\"before\" is not an object");
    else
        versionsAgree(l["before"], "before");
    if (!l["after"].is_null())
        versionsAgree(l["after"], "after");

    const std::string result = l["result"].is_string() ? l["result"].get<std::string>() : l["result"].dump();
    const json& f = l["failure"];
    const std::string kind = Text(f, "kind");
    const std::string component = Text(f, "component");
    auto storedIsSent = [&] {
        if (storedNames != sentNames)
            say("stored " + json(storedNames).dump() + " but sent " + json(sentNames).dump());
    };
    auto sentTaken = [&] {
        for (size_t p = 0; p < PIECES; ++p)
            if (sentNames.count(PieceName(p)) && final[p] != img.versions[p])
                say(std::string(PieceName(p)) + " sent but the device holds version " + std::to_string(final[p]));
    };

    if (result == "completed") {
        if (!f.is_null())
            say("completed with a failure " + f.dump());
        storedIsSent();
        sentTaken();
        if (sentNames.empty())
            say("completed with nothing sent");
        if (l["after"].is_null())
            say("completed without versions read back");
        else
            for (size_t p = 0; p < PIECES; ++p)
                if (sentNames.count(PieceName(p)) && Number(l["after"], PieceKey(p)) != img.versions[p])
                    say(std::string("completed but after.") + PieceKey(p) + " is " + Member(l["after"], PieceKey(p)));
    } else if (result == "up-to-date" || result == "refused") {
        if (!f.is_null())
            say(result + " with a failure " + f.dump());
        if (!sentNames.empty() || !storedNames.empty())
            say(result + " but sent " + json(sentNames).dump() + ", stored " + json(storedNames).dump());
        if (result == "up-to-date" && d.initial != img.versions)
            say("up-to-date but the device held other versions");
    } else if (result == "failed") {
        if (!KNOWN_KINDS.count(kind))
            say("failed with failure " + f.dump());
        // Nothing reaches the device but what the run sent, and the piece under way when it stopped.
        for (const auto& name : storedNames)
            if (!sentNames.count(name) && name != component)
                say("stored " + name + ", neither sent nor the failing piece");
        if (kind == "not-taken") {
            // Only a device that answered with other versions than it was sent.
            bool other = false;
            for (size_t p = 0; p < PIECES; ++p) {
                const auto n = Number(l["after"], PieceKey(p));
                other = other || (sentNames.count(PieceName(p)) && n && *n != img.versions[p]);
            }
            if (!other)
                say("not-taken, but the device answered no other version: after " + l["after"].dump() +
                    (d.goneAtLine ? " (the device was gone)" : ""));
        } else if (kind == "unverified") {
            // The update ran to its end; only the read-back failed.
            storedIsSent();
            sentTaken();
        } else if (kind == "device-gone" && !d.goneAtLine) {
            say("device-gone, but the device was there");
        } else if (kind == "wrong-model" && d.model == img.options.model) {
            say("wrong-model, but the device is of the image's model");
        }
    } else {
        say("result " + l["result"].dump());
    }
    // However it answered, a device of another model gets nothing.
    if (d.model != img.options.model && (result != "failed" || !sentNames.empty() || !storedNames.empty()))
        say("a device of model " + std::to_string(d.model) + " gave " + result + ", sent " + json(sentNames).dump());
    return bad;
}

// ---------------------------------------------------------------------------------------------
// The soak.

struct Port {
    std::string path;
    std::optional<size_t> device;  // index into the devices
    Clock::time_point nextPlug;
    std::string stationState;  // the last state the station showed for it
};

class Soak {
public:
    Soak(uint64_t seed, uint64_t devices, size_t ports, fs::path work)
        : m_seed(seed), m_count(devices), m_work(std::move(work)), m_rng(seed)
    {
        m_checkpoint = std::min<uint64_t>(CHECKPOINT_DEVICES, std::max<uint64_t>(devices / 2, 1));
        fs::create_directories(m_work / "ports");
        fs::create_directories(m_work / "locks");
        m_image = MakeImage(seed, m_work);
        for (size_t p = 0; p < ports; ++p)
            m_ports.push_back({(m_work / "ports" / ("port" + std::to_string(p))).string(), {}, {}, {}});
    }

    int Run();

private:
    bool StartStation();
    void Pump();  // the station's output so far
    void OnRecordLine(const std::string& text);
    void OnStateLine(const std::string& text);
    void Plug(Port& port, size_t portIndex);
    void PullDevice(Device& d);
    void Step(Port& port, size_t portIndex);
    void Finish(Device& d, Port& port);
    bool Idle() const;
    Figures Settle();
    int Report();

    uint64_t m_seed, m_count, m_checkpoint;
    fs::path m_work;
    std::mt19937_64 m_rng;
    Image m_image;
    std::vector<Port> m_ports;
    std::vector<Device> m_devices;
    Spawned m_station;
    LineReader m_out, m_err;
    bool m_outOpen = true, m_errOpen = true;
    std::vector<std::string> m_streamLines;  // the record lines as the station printed them
    std::vector<std::string> m_unattributed;
    std::vector<std::string> m_problems;      // of the soak as a whole
    std::map<uint64_t, std::vector<std::string>> m_bad;  // per device
    std::map<std::string, int> m_outcomes;
    Clock::time_point m_start;
    std::vector<Figures> m_figures;
    uint64_t m_done = 0;
    bool m_draining = false;
};

bool Soak::StartStation()
{
    std::vector<std::string> args = {OSTRA_CLI_PATH, "station", m_image.path, "--record",
                                     (m_work / "record.jsonl").string(), "--json"};
    for (const Port& p : m_ports) {
        args.push_back("--port");
        args.push_back(p.path);
    }
    m_station = Spawn(args, true);
    if (m_station.pid < 0)
        return false;
    ::fcntl(m_station.out, F_SETFL, O_NONBLOCK);
    ::fcntl(m_station.err, F_SETFL, O_NONBLOCK);
    m_out = LineReader(m_station.out);
    m_err = LineReader(m_station.err);
    return true;
}

void Soak::Pump()
{
    // A closed end is left out, so that waiting on the other one still waits.
    pollfd fds[2] = {{m_outOpen ? m_station.out : -1, POLLIN, 0}, {m_errOpen ? m_station.err : -1, POLLIN, 0}};
    if (::poll(fds, 2, POLL_MS) <= 0)
        return;
    std::vector<std::string> lines;
    if (fds[0].revents)
        m_outOpen = m_out.Pump(lines);
    for (const auto& l : lines)
        OnRecordLine(l);
    lines.clear();
    if (fds[1].revents)
        m_errOpen = m_err.Pump(lines);
    for (const auto& l : lines)
        OnStateLine(l);
}

void Soak::OnRecordLine(const std::string& text)
{
    m_streamLines.push_back(text);
    const json line = json::parse(text, nullptr, false);
    if (!line.is_object() || !line.contains("port") || !line["port"].is_string()) {
        m_unattributed.push_back("does not parse: " + text);
        return;
    }
    for (Port& p : m_ports) {
        if (p.path != line["port"].get<std::string>())
            continue;
        if (!p.device) {
            m_unattributed.push_back("on a port without a device: " + text);
            return;
        }
        Device& d = m_devices[*p.device];
        if (d.line) {
            d.lateLines.push_back(text);
            return;
        }
        // Whether the device was still there when the station wrote its outcome.
        RefreshTrace(d);
        d.goneAtLine = d.pulled || d.Traced("vanish");
        d.line = line;
        d.lineText = text;
        return;
    }
    m_unattributed.push_back("on a port the soak does not own: " + text);
}

void Soak::OnStateLine(const std::string& text)
{
    for (Port& p : m_ports) {
        const std::string key = " " + p.path + ": ";
        const size_t at = text.find(key);
        if (at != std::string::npos) {
            p.stationState = text.substr(at + key.size());
            return;
        }
    }
}

void Soak::Plug(Port& port, size_t portIndex)
{
    Device d = RandomDevice(m_seed, m_devices.size(), m_image);
    d.port = portIndex;
    d.dir = m_work / ("device-" + std::to_string(d.index));
    fs::remove_all(d.dir);
    fs::create_directories(d.dir);
    std::vector<std::string> args = {OSTRA_DEVSIM_PATH, "--model", std::to_string(d.model),
                                     "--store", (d.dir / "store").string(), "--trace", (d.dir / "trace").string()};
    for (size_t p = 0; p < PIECES; ++p) {
        args.push_back(std::string("--") + PieceKey(p));
        args.push_back(std::to_string(d.initial[p]));
    }
    args.insert(args.end(), d.faults.begin(), d.faults.end());
    d.proc = Spawn(args, false, (d.dir / "stderr").string());
    // The terminal's path is its first line.
    pollfd pfd{d.proc.out, POLLIN, 0};
    const auto limit = Clock::now() + DEVSIM_START_LIMIT;
    std::string out;
    while (out.find('\n') == std::string::npos && Clock::now() < limit && d.proc.out >= 0) {
        if (::poll(&pfd, 1, POLL_MS) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(d.proc.out, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    d.pty = out.substr(0, out.find('\n'));
    // Swapped in whole: the station sees the old device gone or the new one, never half a link.
    const std::string temp = port.path + ".new";
    fs::remove(temp);
    if (d.pty.empty() || ::symlink(d.pty.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), port.path.c_str()) != 0)
        m_problems.push_back("device " + std::to_string(d.index) + " could not be plugged: '" + d.pty + "' " +
                             std::strerror(errno));
    d.pluggedAt = Clock::now();
    port.device = m_devices.size();
    m_devices.push_back(std::move(d));
}

void Soak::PullDevice(Device& d)
{
    if (d.pulled)
        return;
    ::unlink(m_ports[d.port].path.c_str());
    if (d.proc.pid > 0) {
        ::kill(d.proc.pid, SIGKILL);
        ::waitpid(d.proc.pid, nullptr, 0);
        d.proc.pid = -1;
    }
    if (d.proc.out >= 0)
        ::close(d.proc.out);
    d.proc.out = -1;
    d.pulled = true;
}

void Soak::Step(Port& port, size_t portIndex)
{
    const auto now = Clock::now();
    if (!port.device) {
        if (!m_draining && m_devices.size() < m_count && now >= port.nextPlug)
            Plug(port, portIndex);
        return;
    }
    Device& d = m_devices[*port.device];
    if (!d.pulled) {
        RefreshTrace(d);
        if (!d.pullAt && ((d.pull == Pull::Early && d.Traced("wake")) ||
                          (d.pull == Pull::ReadBack && d.trace.find("\nstored db.bin ") != std::string::npos)))
            d.pullAt = now + std::chrono::milliseconds(d.pullDelayMs);
        if (d.pullAt && now >= *d.pullAt && !d.line)
            PullDevice(d);
    }
    if (d.line || now - d.pluggedAt > LINE_LIMIT) {
        PullDevice(d);
        Finish(d, port);
    }
}

void Soak::Finish(Device& d, Port& port)
{
    RefreshTrace(d);
    auto bad = Disagreements(d, m_image, port.path);
    const std::string kind = d.line && d.line->contains("failure") ? Text((*d.line)["failure"], "kind") : "";
    const std::string outcome = d.line ? Text(*d.line, "result") + (kind.empty() ? "" : " " + kind) : "none";
    ++m_outcomes[outcome];
    std::printf("device %4llu %s: %-26s %5.1f s %s | %s\n", (unsigned long long)d.index,
                fs::path(port.path).filename().c_str(), outcome.c_str(), Seconds(Clock::now() - d.pluggedAt),
                bad.empty() ? "agrees" : "DISAGREES", d.Describe().c_str());
    for (const auto& b : bad)
        std::printf("    %s\n", b.c_str());
    if (!bad.empty())
        std::printf("    line: %s\n", d.lineText.c_str());
    std::fflush(stdout);
    if (bad.empty())
        fs::remove_all(d.dir);  // a disagreement keeps its store and trace
    else
        m_bad[d.index] = bad;
    port.device.reset();
    // A while between devices, now and then none at all.
    port.nextPlug = Clock::now() + std::chrono::milliseconds(Between(m_rng, 0, 300));
    ++m_done;
}

bool Soak::Idle() const
{
    return std::all_of(m_ports.begin(), m_ports.end(),
                       [](const Port& p) { return !p.device && p.stationState == "absent"; });
}

// Waits for every port to be empty and shown absent, then for figures that hold still.
Figures Soak::Settle()
{
    m_draining = true;
    auto limit = Clock::now() + LINE_LIMIT + SETTLE_LIMIT;
    while (Clock::now() < limit && !Idle()) {
        Pump();
        for (size_t i = 0; i < m_ports.size(); ++i)
            Step(m_ports[i], i);
    }
    if (!Idle())
        m_problems.push_back("the station did not show every port absent after its devices were pulled");
    Figures f, last;
    int same = 0;
    limit = Clock::now() + SETTLE_LIMIT;
    for (auto next = Clock::now(); Clock::now() < limit && same < STABLE_SAMPLES;) {
        Pump();
        if (Clock::now() < next)
            continue;
        next += SAMPLE_EVERY;
        f = Sample(m_station.pid);
        same = f.fds == last.fds && f.threads == last.threads ? same + 1 : 0;
        last = f;
    }
    f.stable = same >= STABLE_SAMPLES;
    f.devices = m_done;
    f.atSeconds = Seconds(Clock::now() - m_start);
    m_draining = false;
    return f;
}

int Soak::Run()
{
    if (!StartStation()) {
        std::fprintf(stderr, "ostra-station-soak: cannot start %s\n", OSTRA_CLI_PATH);
        return 2;
    }
    m_start = Clock::now();
    std::printf("station pid %d on %zu ports, image %s (versions %lld %lld %lld %lld %lld)\n", m_station.pid,
                m_ports.size(), m_image.path.c_str(), m_image.versions[0], m_image.versions[1], m_image.versions[2],
                m_image.versions[3], m_image.versions[4]);
    while (m_done < m_count && m_outOpen) {
        Pump();
        for (size_t i = 0; i < m_ports.size(); ++i)
            Step(m_ports[i], i);
        if (m_figures.empty() && m_devices.size() >= m_checkpoint) {
            m_figures.push_back(Settle());
            std::printf("after %llu devices: RSS %ld KB, %ld descriptors, %ld threads\n",
                        (unsigned long long)m_figures.back().devices, m_figures.back().rssKb,
                        m_figures.back().fds, m_figures.back().threads);
        }
    }
    if (!m_outOpen) {
        m_problems.push_back("the station closed its output before the last device");
        for (Port& p : m_ports)
            if (p.device) {
                PullDevice(m_devices[*p.device]);
                Finish(m_devices[*p.device], p);
            }
    } else {
        m_figures.push_back(Settle());
    }

    // Ctrl-C: the station takes no further device and ends.
    ::kill(m_station.pid, SIGINT);
    int status = -1;
    for (const auto limit = Clock::now() + STOP_LIMIT; Clock::now() < limit;) {
        Pump();
        if (::waitpid(m_station.pid, &status, WNOHANG) == m_station.pid)
            break;
        status = -1;
    }
    if (status == -1) {
        m_problems.push_back("the station did not end after Ctrl-C");
        ::kill(m_station.pid, SIGKILL);
        ::waitpid(m_station.pid, &status, 0);
    }
    while (m_outOpen || m_errOpen)
        Pump();
    const bool anyFailed = m_outcomes.end() != std::find_if(m_outcomes.begin(), m_outcomes.end(), [](const auto& o) {
                               return o.first.rfind("failed", 0) == 0;
                           });
    const int want = anyFailed ? 1 : 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != want)
        m_problems.push_back("the station's exit status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ", not " +
                             std::to_string(want));
    return Report();
}

int Soak::Report()
{
    const double seconds = Seconds(Clock::now() - m_start);
    // The file holds what the stream showed, line for line, each whole.
    std::ifstream in(m_work / "record.jsonl");
    const std::string record(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> fileLines;
    std::istringstream lines(record);
    for (std::string l; std::getline(lines, l);)
        fileLines.push_back(l);
    if (!record.empty() && record.back() != '\n')
        m_problems.push_back("the record does not end with a whole line");
    for (const auto& l : fileLines)
        if (!json::accept(l))
            m_problems.push_back("a record line does not parse: " + l);
    if (fileLines != m_streamLines)
        m_problems.push_back("the record file (" + std::to_string(fileLines.size()) +
                             " lines) is not the --json stream (" + std::to_string(m_streamLines.size()) + " lines)");
    for (const auto& u : m_unattributed)
        m_problems.push_back("a record line " + u);

    std::printf("\n%llu devices on %zu ports from seed %llu in %.0f s; %zu record lines\n",
                (unsigned long long)m_devices.size(), m_ports.size(), (unsigned long long)m_seed, seconds,
                fileLines.size());
    for (const auto& [outcome, n] : m_outcomes)
        std::printf("  %-28s %5d\n", outcome.c_str(), n);
    for (const Figures& f : m_figures)
        std::printf("idle after %4llu devices (%.0f s): RSS %ld KB, %ld descriptors, %ld threads%s\n",
                    (unsigned long long)f.devices, f.atSeconds, f.rssKb, f.fds, f.threads,
                    f.stable ? "" : " (not stable)");
    if (m_figures.size() == 2) {
        const Figures& a = m_figures[0];
        const Figures& b = m_figures[1];
        if (!a.stable || !b.stable)
            m_problems.push_back("the station's descriptors or threads did not hold still while idle");
        if (b.fds != a.fds || b.threads != a.threads)
            m_problems.push_back("descriptors " + std::to_string(a.fds) + " -> " + std::to_string(b.fds) +
                                 ", threads " + std::to_string(a.threads) + " -> " + std::to_string(b.threads));
        if (b.rssKb > a.rssKb + static_cast<long>(EnvNumber("SOAK_RSS_SLACK_KB", RSS_TOLERANCE_KB)))
            m_problems.push_back("RSS " + std::to_string(a.rssKb) + " KB -> " + std::to_string(b.rssKb) + " KB");
    } else {
        m_problems.push_back("no figures to compare");
    }
    std::printf("%zu devices disagree", m_bad.size());
    for (const auto& [index, bad] : m_bad)
        std::printf("%s%llu", index == m_bad.begin()->first ? ": " : ", ", (unsigned long long)index);
    std::printf("\n");
    for (const auto& p : m_problems)
        std::printf("PROBLEM: %s\n", p.c_str());
    const bool ok = m_bad.empty() && m_problems.empty();
    std::printf("%s\n", ok ? "the soak holds" : "the soak does NOT hold");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t seed = EnvNumber("SOAK_SEED", 1);
    const uint64_t devices = EnvNumber("SOAK_DEVICES", DEFAULT_DEVICES);
    const uint64_t ports = EnvNumber("SOAK_PORTS", DEFAULT_PORTS);
    if (devices == 0 || ports == 0) {
        std::fprintf(stderr, "ostra-station-soak: SOAK_DEVICES and SOAK_PORTS must be at least 1\n");
        return 2;
    }
    std::string made;
    if (argc < 2) {
        std::string tmpl = (fs::temp_directory_path() / "ostra-station-soak-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "ostra-station-soak: cannot make a work directory\n");
            return 2;
        }
        made = tmpl;
    }
    const fs::path work = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(made));
    fs::create_directories(work);
    // Claims stay among the soak's own programs; the station's transfer log goes with the rest.
    ::setenv("OSTRA_LOCK_DIR", (work / "locks").c_str(), 1);
    if (::chdir(work.c_str()) != 0) {
        std::fprintf(stderr, "ostra-station-soak: cannot enter %s\n", work.c_str());
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Soak soak(seed, devices, size_t(ports), work);
    const int rc = soak.Run();
    if (rc == 0 && !made.empty())
        fs::remove_all(made);
    else
        std::printf("kept: %s\n", work.c_str());
    return rc;
}
