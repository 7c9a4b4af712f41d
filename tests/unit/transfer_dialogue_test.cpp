// Downloads through the session on a scripted port and a fake clock: every byte of the firmware,
// sound data and database dialogues, their faults, the report and the progress positions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "download/DownloadSession.h"
#include "image/ImageBytes.h"
#include "image/Scramble.h"
#include "sim/lib/ImageBuilder.h"
#include "sim/lib/ScriptedPort.h"
#include "wire/Wire.h"
#include "tests/dialogue_support.h"

using namespace ostra;

using namespace ostra::sim;

namespace {

using namespace dialoguetest;

constexpr uint32_t kDelay = 2;
constexpr uint32_t kHeader = 12;       // header without the sound extension
constexpr uint32_t kSoundHeader = 24;  // with it
const std::string kRelease = kAck;      // any byte but NAK releases the device's side

// The file's bytes of a firmware component's data area: n packets of 512 from its start.
uint32_t Packets(uint32_t length) { return length / 512 + 1; }
uint64_t Size(uint32_t length) { return length == 0 ? 0 : uint64_t{length} - length % 512 + 521; }

std::string Frame(std::string payload)
{
    char sum = 0;
    for (char c : payload)
        sum ^= c;
    return payload + sum;
}

// Data frames of a firmware component whose data area starts at `at`.
std::vector<std::string> FirmwareFrames(const std::vector<uint8_t>& image, uint64_t at, uint32_t n)
{
    std::vector<std::string> frames;
    for (uint32_t i = 0; i < n; ++i)
        frames.push_back(Frame(std::string(image.begin() + static_cast<int64_t>(at + 512ull * i),
                                           image.begin() + static_cast<int64_t>(at + 512ull * (i + 1)))));
    return frames;
}

// ---- the device's side, as the dialogue requires it ----

// A device script whose n-th reply (counted from 0) can be moved to another delay, and the script
// cut there, for the edges of the waits.
class Device {
public:
    Device& Expect(std::string_view bytes)
    {
        if (!m_cut)
            m_script.Expect(bytes);
        return *this;
    }
    Device& Reply(std::string_view bytes, uint32_t delayMs = kDelay, uint32_t gapMs = 0)
    {
        if (m_cut)
            return *this;
        if (m_reply++ == m_edgeReply) {
            delayMs = m_edgeDelay;
            m_cut = m_cutAtEdge;
        }
        m_script.Reply(bytes, delayMs, gapMs);
        return *this;
    }
    void MoveReply(int index, uint32_t delayMs, bool cut)
    {
        m_edgeReply = index;
        m_edgeDelay = delayMs;
        m_cutAtEdge = cut;
    }
    DeviceScript& Script() { return m_script; }

private:
    DeviceScript m_script;
    int m_reply = 0;
    int m_edgeReply = -1;
    uint32_t m_edgeDelay = 0;
    bool m_cutAtEdge = false;
    bool m_cut = false;
};

// Wake-up, "SYN", the command and its answer acknowledged, then "RDY".
void Begin(Device& d, const std::string& command, const std::string& answer)
{
    d.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(command).Reply(answer, kDelay).Expect(kAck);
    d.Reply(wire::W_RDY, kDelay);
}
// The count echoed and acknowledged, then the release byte.
void Count(Device& d, const std::string& frame)
{
    d.Expect(frame).Reply(frame, kDelay).Expect(kAck).Reply(kRelease, kDelay);
}
void Packet(Device& d, uint32_t i, const std::string& frame)
{
    d.Expect(Le16(i)).Reply(kAck, kDelay).Expect(frame).Reply(kAck, kDelay);
}
void End(Device& d, const std::string& answer = kAck)
{
    d.Expect(wire::W_END);
    if (!answer.empty())
        d.Reply(answer, kDelay);
}
std::string FirmwareCount(uint32_t n) { return std::string(2, '\0') + Le16(n); }
void Firmware(Device& d, const std::string& command, const std::string& answer,
              const std::vector<std::string>& frames, const std::string& endAnswer = kAck)
{
    Begin(d, command, answer);
    Count(d, FirmwareCount(static_cast<uint32_t>(frames.size())));
    for (uint32_t i = 0; i < frames.size(); ++i)
        Packet(d, i, frames[i]);
    End(d, endAnswer);
}

// ---- the tool's side ----

struct Sink : download::IDownloadSink {
    std::vector<std::string> status;
    std::vector<uint16_t> ranges;  // upper bounds
    std::vector<int> positions;
    std::vector<download::ProgressEvent> acked;
    bool recovery = false;
    void Status(const std::string& text) override { status.push_back(text); }
    void Progress(const download::ProgressEvent& e) override { acked.push_back(e); }
    void ProgressRange(uint16_t, uint16_t upper) override { ranges.push_back(upper); }
    void ProgressPos(int pos) override { positions.push_back(pos); }
    bool RecoveryMode() override { return recovery; }
};

struct Bench {
    FakeClock clock;
    ScriptedDriver driver{clock};
    ScriptedPort& com = driver.AddPort(kPort);
    Device dev;
    serial::CSerialPort port{driver, clock};
    Sink sink;
    image::CMemoryImage image;
    download::DownloadFacts facts;

    explicit Bench(std::vector<uint8_t> bytes) : image(std::move(bytes))
    {
        com.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 1);
        com.SetDevice(&dev.Script());
        port.SetPortList({kPort});
        facts.fileModel = facts.deviceModel = image::MODEL_M7;
        facts.file[image::Piece::Ui] = "7", facts.file[image::Piece::Dsp] = "42", facts.file[image::Piece::Gps] = "123";
        facts.device = {"1", "1", "1"};
    }
    // checkScript: the device's side must have gone exactly as scripted.
    download::DownloadReport Run(bool checkScript = true)
    {
        download::CDownloadSession session(port, [this] { return &image; }, facts, sink);
        download::DownloadReport r = session.Run();
        if (checkScript) {
            EXPECT_EQ(dev.Script().Error(), "") << com.Transcript();
            EXPECT_TRUE(dev.Script().Finished()) << com.Transcript();
        }
        EXPECT_FALSE(port.IsOpen());
        return r;
    }
    const std::vector<uint8_t>& Bytes() const { return image.Bytes(); }
};

ContainerOptions Firmware(uint32_t ui, uint32_t dsp, uint32_t gps)
{
    ContainerOptions o;
    o.uiLength = ui;
    o.dspLength = dsp;
    o.gpsLength = gps;
    o.soundFlag = 0;
    o.dbLength = 0;
    return o;
}

using Strings = std::vector<std::string>;

}  // namespace

// ---- whole dialogues -----------------------------------------------------------------------------

TEST(TransferDialogue, UiComponentByteByByte)
{
    for (const uint32_t length : {100u, 1000u}) {
        SCOPED_TRACE(length);
        Bench b(BuildContainer(Firmware(length, 0, 0)).bytes);
        const uint32_t n = Packets(length);
        const auto frames = FirmwareFrames(b.Bytes(), kHeader, n);
        Firmware(b.dev, wire::W_UWS, wire::W_REN, frames);
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, download::DownloadOutcome::Completed);
        EXPECT_STREQ(r.message, download::MSG_COMPLETED);
        EXPECT_EQ(r.sent, Strings{"UI"});
        EXPECT_EQ(r.bytesSent, 512u * n);
        EXPECT_EQ(b.sink.status, (Strings{"UI", ""}));

        // The wire, write by write: wake bytes at the announce speed, the rest at the link speed;
        // words and the count and number frames byte by byte, a data frame in one write.
        std::vector<std::string> writes;
        for (const WireBytes& w : b.com.Conversation()) {
            if (w.dir != Direction::ToDevice)
                continue;
            EXPECT_EQ(w.baud, writes.size() < wire::WAKE_REPEAT ? wire::ANNOUNCE_BAUD : wire::LINK_BAUD);
            writes.push_back(w.bytes);
        }
        std::vector<std::string> expected(wire::WAKE_REPEAT, std::string(1, static_cast<char>(wire::WAKE_BYTE)));
        auto bytewise = [&](const std::string& s) {
            for (char c : s)
                expected.push_back(std::string(1, c));
        };
        bytewise(std::string(wire::W_SYN) + wire::W_UWS + kAck + FirmwareCount(n) + kAck);
        for (uint32_t i = 0; i < n; ++i) {
            bytewise(Le16(i));
            expected.push_back(frames[i]);
        }
        bytewise(wire::W_END);
        EXPECT_EQ(writes, expected);
        // Every reply comes kDelay after the write it answers.
        const uint64_t replies = 6 + 2 * n;
        EXPECT_EQ(b.clock.Now(), wire::TO_SCAN_SETTLE + 1 + replies * kDelay);
        EXPECT_EQ(r.elapsedMs, b.clock.Now());
    }
}

TEST(TransferDialogue, DspAndGpsByteByByte)
{
    struct Case {
        const char* name;
        ContainerOptions image;
        std::function<void(Bench&, const Strings& dsp, const Strings& gps)> device;
        Strings sent;
    };
    auto gpsOpts = [](const std::string& tag) {
        ContainerOptions o = Firmware(0, 0, 700);
        o.gpsTag = tag;
        return o;
    };
    const Case cases[] = {
        {"DSP", Firmware(0, 1024, 0), [](Bench& b, const Strings& dsp, const Strings&) {
             Firmware(b.dev, wire::W_DSW, wire::W_M0A, dsp);
         }, {"DSP"}},
        {"GPS answered M0@", gpsOpts(image::GPS_TAG), [](Bench& b, const Strings&, const Strings& gps) {
             Firmware(b.dev, std::string(wire::W_FSW) + wire::W_DSW, wire::W_M0AT, gps);
         }, {"GPS"}},
        {"GPS answered M0A", gpsOpts(image::GPS_TAG), [](Bench& b, const Strings&, const Strings& gps) {
             Firmware(b.dev, std::string(wire::W_FSW) + wire::W_DSW, wire::W_M0A, gps);
         }, {"GPS"}},
        {"GPS of another tag sends no command", gpsOpts("XYZ"), [](Bench& b, const Strings&, const Strings& gps) {
             // "RDY" is sent with the echo and comes just inside the 300 ms that follow it.
             b.dev.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Reply(wire::W_RDY, kDelay + 319);
             Count(b.dev, FirmwareCount(static_cast<uint32_t>(gps.size())));
             for (uint32_t i = 0; i < gps.size(); ++i)
                 Packet(b.dev, i, gps[i]);
             End(b.dev);
         }, {"GPS"}},
        {"UI, DSP and GPS in order", Firmware(1000, 1024, 700), [](Bench& b, const Strings& dsp, const Strings& gps) {
             Firmware(b.dev, wire::W_UWS, wire::W_REN, FirmwareFrames(b.Bytes(), kHeader, 2));
             Firmware(b.dev, wire::W_DSW, wire::W_M0A, dsp);
             Firmware(b.dev, std::string(wire::W_FSW) + wire::W_DSW, wire::W_M0AT, gps);
         }, {"UI", "DSP", "GPS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(BuildContainer(c.image).bytes);
        const uint64_t dspAt = kHeader + Size(c.image.uiLength);
        const uint64_t gpsAt = dspAt + Size(c.image.dspLength);
        c.device(b, FirmwareFrames(b.Bytes(), dspAt, c.image.dspLength ? Packets(c.image.dspLength) : 0),
                 FirmwareFrames(b.Bytes(), gpsAt, c.image.gpsLength ? Packets(c.image.gpsLength) : 0));
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, download::DownloadOutcome::Completed);
        EXPECT_EQ(r.sent, c.sent);
    }
}

TEST(TransferDialogue, GpsOfAnotherTagWaitsAtMost300MsForRdy)
{
    ContainerOptions o = Firmware(0, 0, 700);
    o.gpsTag = "XYZ";
    Bench b(BuildContainer(o).bytes);
    b.dev.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Reply(wire::W_RDY, kDelay + 320);
    const download::DownloadReport r = b.Run();
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
    EXPECT_EQ(r.stoppedIn, download::SendingState(download::Part::Gps));
    EXPECT_EQ(b.clock.Now(), wire::TO_SCAN_SETTLE + 1 + kDelay + 320);
}

TEST(TransferDialogue, SoundDataByteByByte)
{
    ContainerOptions o = Firmware(0, 0, 0);
    o.soundFlag = image::SOUND_FLAG_PRESENT;
    o.soundLength = 2 * 1024 + 700;  // 2 packets; the last 700 bytes are not sent
    Bench b(BuildContainer(o).bytes);
    b.sink.recovery = true;  // no version query: the sound data goes out
    std::vector<std::string> frames;
    for (uint32_t j = 0; j < 2; ++j) {
        std::vector<uint8_t> packet(b.Bytes().begin() + kSoundHeader + 1024 * j,
                                    b.Bytes().begin() + kSoundHeader + 1024 * (j + 1));
        image::ScrambleSoundBytes(packet.data(), 1024);
        frames.push_back(Frame(std::string(packet.begin(), packet.end())));
    }
    Device& d = b.dev;
    d.Expect(kWake)
        .Expect(wire::W_SYN)
        .Reply(wire::W_SYN, kDelay)
        .Expect(wire::W_VWU)
        .Reply(wire::W_SYN, kDelay)
        .Expect(wire::W_SYN);
    d.Reply(wire::W_RDY, kDelay).Expect(Le16(2)).Reply(Le16(2), kDelay).Expect(kAck).Reply(kRelease, kDelay);
    for (const std::string& f : frames)
        d.Expect(f).Reply(kAck, kDelay);
    End(d);
    const download::DownloadReport r = b.Run();
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Completed);
    EXPECT_EQ(r.sent, Strings{"Sound data"});
    EXPECT_EQ(r.bytesSent, 2048u);
    EXPECT_EQ(b.sink.status, (Strings{"Sound data", ""}));
    // The count frame goes out in one write.
    bool countInOneWrite = false;
    for (const WireBytes& w : b.com.Conversation())
        countInOneWrite |= w.dir == Direction::ToDevice && w.bytes == Le16(2);
    EXPECT_TRUE(countInOneWrite);
}

namespace {

struct DbImage {
    std::vector<uint8_t> bytes;
    uint32_t packets;
    std::string check, stamp;
    std::vector<std::string> frames;
};

DbImage Database(uint32_t packets, uint8_t kind, uint32_t rest = 50, bool withFrames = true)
{
    DatabaseOptions o;
    o.length = 12 + 128 * packets + rest;
    o.kind = kind;
    o.stamp = 20160101;
    DbImage db{BuildDatabaseImage(o).bytes, packets, {}, {}, {}};
    const uint8_t* tail = db.bytes.data() + db.bytes.size() - 12;
    uint8_t word[4];
    std::memcpy(word, tail, 4);
    image::ScrambleDbBytes(word, 4, kind);
    db.check = std::string(reinterpret_cast<char*>(word), 2);
    db.stamp = std::string(reinterpret_cast<const char*>(tail) + 4, 4);
    for (uint32_t k = 0; withFrames && k < packets; ++k) {
        std::vector<uint8_t> p(db.bytes.begin() + 128 * k, db.bytes.begin() + 128 * (k + 1));
        image::ScrambleDbBytes(p.data(), 128, kind);
        db.frames.push_back(Frame(std::string(p.begin(), p.end())));
    }
    return db;
}

// The database write up to the packets, with `ticks` progress bytes while the device clears.
void DbOpening(Device& d, const DbImage& db, int ticks)
{
    d.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(wire::W_DBW).Reply(wire::W_RDY, kDelay);
    d.Expect(db.check).Reply(db.check, kDelay).Expect(kAck);
    d.Expect(db.stamp).Reply(db.stamp, kDelay).Expect(kAck);
    d.Expect(Le16(db.packets)).Reply(Le16(db.packets), kDelay).Expect(kAck);
    d.Expect(wire::W_CLR);
    std::string clearing(static_cast<size_t>(ticks), static_cast<char>(wire::NAK));
    d.Reply(clearing + kAck, kDelay, 500);
    d.Expect(wire::W_END).Reply(wire::W_RDY, kDelay);
}

}  // namespace

TEST(TransferDialogue, DatabaseByteByByte)
{
    for (const uint8_t kind : {image::DB_KIND_LRDB, image::DB_KIND_DFDB}) {
        SCOPED_TRACE(int{kind});
        const DbImage db = Database(3, kind);
        Bench b(db.bytes);
        // A database-only image on a device of unknown model: sent without query or kind check.
        b.facts.fullImage = false;
        b.facts.deviceModel = 0;
        b.facts.dbKind = kind;
        const int ticks = 7;
        DbOpening(b.dev, db, ticks);
        for (const std::string& f : db.frames)
            b.dev.Expect(f).Reply(kAck, kDelay);
        End(b.dev);
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, download::DownloadOutcome::Completed);
        EXPECT_EQ(r.sent, Strings{"GPS DB"});
        EXPECT_EQ(r.bytesSent, 3u * 128);
        EXPECT_EQ(b.sink.status, (Strings{"GPS DB", ""}));
        // The stamp goes out in one write, the check value and the count byte by byte.
        std::vector<size_t> sizes;
        for (const WireBytes& w : b.com.Conversation())
            if (w.dir == Direction::ToDevice && w.baud == wire::LINK_BAUD)
                sizes.push_back(w.bytes.size());
        const std::vector<size_t> opening = {1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1};  // SYN DBW V ACK W ACK X ACK
        ASSERT_GE(sizes.size(), opening.size());
        EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + static_cast<long>(opening.size())), opening);
        // X = 3: the range 0 ... 43; the clearing ticks move from 33 to 40, then 42 (t = 7).
        EXPECT_EQ(b.sink.ranges, (std::vector<uint16_t>{43, 1}));
        EXPECT_EQ(b.sink.positions, (std::vector<int>{5, 10, 17, 20, 23, 25, 27, 30, 32, 33, 34, 35, 36, 37, 38, 39,
                                                      40, 42, 44, 47, 47, 48, 49, 53, 1}));
    }
}

// ---- faults ----------------------------------------------------------------------------------------

namespace {

struct FaultCase {
    const char* name;
    // The device's whole side, for a UI component of two packets (frames f).
    std::function<void(Device& d, const Strings& f)> device;
    download::DownloadOutcome outcome;
    Strings sent;
    uint64_t bytesSent;
    uint32_t packet;  // the packet under way when it stopped (acknowledged ones before it)
};

const std::string kCount2 = FirmwareCount(2);

// Wrong count echoes answered with NAK before the count is sent again.
void WrongCounts(Device& d, int times, const std::string& wrong)
{
    for (int i = 0; i < times; ++i)
        d.Expect(kCount2).Reply(wrong, kDelay).Expect(kNak);
}

}  // namespace

TEST(TransferDialogue, FirmwareFaults)
{
    const std::string wrong = std::string("\x01\x00", 2) + Le16(2);
    auto rest = [](Device& d, const Strings& f) {
        Count(d, kCount2);
        Packet(d, 0, f[0]);
        Packet(d, 1, f[1]);
        End(d);
    };
    const FaultCase cases[] = {
        {"count echo wrong four times, then right",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             WrongCounts(d, 4, wrong);
             rest(d, f);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"fifth wrong count echo aborts without NAK",
         [&](Device& d, const Strings&) {
             Begin(d, wire::W_UWS, wire::W_REN);
             WrongCounts(d, 4, wrong);
             d.Expect(kCount2).Reply(wrong, kDelay);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"silent count echo: sent again without NAK",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             d.Expect(kCount2);
             rest(d, f);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"short count echo is a wrong one",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             WrongCounts(d, 1, kCount2.substr(0, 3));
             rest(d, f);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"release byte NAK aborts",
         [&](Device& d, const Strings&) {
             Begin(d, wire::W_UWS, wire::W_REN);
             d.Expect(kCount2).Reply(kCount2, kDelay).Expect(kAck).Reply(kNak, kDelay);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"no release byte aborts",
         [&](Device& d, const Strings&) {
             Begin(d, wire::W_UWS, wire::W_REN);
             d.Expect(kCount2).Reply(kCount2, kDelay).Expect(kAck);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"another release byte lets it go on",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             d.Expect(kCount2).Reply(kCount2, kDelay).Expect(kAck).Reply("\x42", kDelay);
             Packet(d, 0, f[0]);
             Packet(d, 1, f[1]);
             End(d);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"packet number refused four times, then acknowledged",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             Packet(d, 0, f[0]);
             for (int i = 0; i < 4; ++i)
                 d.Expect(Le16(1)).Reply(kNak, kDelay);
             Packet(d, 1, f[1]);
             End(d);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"fifth refusal of a packet number aborts",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             Packet(d, 0, f[0]);
             for (int i = 0; i < 5; ++i)
                 d.Expect(Le16(1)).Reply("\x33", kDelay);
         },
         download::DownloadOutcome::Failed,
         {},
         512,
         1},
        {"silence after a packet number aborts",
         [&](Device& d, const Strings&) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             d.Expect(Le16(0));
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"data frame NAK: the same frame again, no new number",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             d.Expect(Le16(0)).Reply(kAck, kDelay);
             for (int i = 0; i < 4; ++i)
                 d.Expect(f[0]).Reply(kNak, kDelay);
             d.Expect(f[0]).Reply(kAck, kDelay);
             Packet(d, 1, f[1]);
             End(d);
         },
         download::DownloadOutcome::Completed,
         {"UI"},
         1024,
         2},
        {"fifth NAK of a data frame aborts",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             d.Expect(Le16(0)).Reply(kAck, kDelay);
             for (int i = 0; i < 5; ++i)
                 d.Expect(f[0]).Reply(kNak, kDelay);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"silence after a data frame aborts at once",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             Packet(d, 0, f[0]);
             d.Expect(Le16(1)).Reply(kAck, kDelay).Expect(f[1]);
         },
         download::DownloadOutcome::Failed,
         {},
         512,
         1},
        {"END unanswered fails the run with every packet sent",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             Packet(d, 0, f[0]);
             Packet(d, 1, f[1]);
             End(d, "");
         },
         download::DownloadOutcome::Failed,
         {"UI"},
         1024,
         2},
        {"END answered with NAK fails the run",
         [&](Device& d, const Strings& f) {
             Begin(d, wire::W_UWS, wire::W_REN);
             Count(d, kCount2);
             Packet(d, 0, f[0]);
             Packet(d, 1, f[1]);
             End(d, kNak);
         },
         download::DownloadOutcome::Failed,
         {"UI"},
         1024,
         2},
        {"wrong answer to UWS gets NAK and aborts",
         [&](Device& d, const Strings&) {
             d.Expect(kWake)
                 .Expect(wire::W_SYN)
                 .Reply(wire::W_SYN, kDelay)
                 .Expect(wire::W_UWS)
                 .Reply("RDY", kDelay)
                 .Expect(kNak);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"no answer to UWS aborts without NAK",
         [&](Device& d, const Strings&) {
             d.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(wire::W_UWS);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"no SYN echo: no command",
         [&](Device& d, const Strings&) { d.Expect(kWake).Expect(wire::W_SYN); },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
        {"no RDY aborts",
         [&](Device& d, const Strings&) {
             d.Expect(kWake)
                 .Expect(wire::W_SYN)
                 .Reply(wire::W_SYN, kDelay)
                 .Expect(wire::W_UWS)
                 .Reply(wire::W_REN, kDelay)
                 .Expect(kAck);
         },
         download::DownloadOutcome::Failed,
         {},
         0,
         0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(BuildContainer(Firmware(1000, 0, 0)).bytes);
        c.device(b.dev, FirmwareFrames(b.Bytes(), kHeader, 2));
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_STREQ(r.message, c.outcome == download::DownloadOutcome::Completed ? download::MSG_COMPLETED
                                                                                  : download::MSG_FAILED);
        EXPECT_EQ(r.errorIcon, c.outcome != download::DownloadOutcome::Completed);
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.bytesSent, c.bytesSent);
        EXPECT_EQ(r.packet, c.packet);
        EXPECT_EQ(r.stoppedIn, download::SendingState(download::Part::Ui));
        if (c.outcome != download::DownloadOutcome::Completed) {
            EXPECT_EQ(b.sink.positions.back(), 0) << "a failed run puts the bar back to 0";
        }
    }
}

TEST(TransferDialogue, LastEndDecides)
{
    struct Case {
        const char* name;
        std::string uiEnd, dspEnd;
        download::DownloadOutcome outcome;
    };
    const Case cases[] = {
        {"first END refused, second acknowledged", kNak, kAck, download::DownloadOutcome::Completed},
        {"first END unanswered, second acknowledged", "", kAck, download::DownloadOutcome::Completed},
        {"first acknowledged, second refused", kAck, kNak, download::DownloadOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(BuildContainer(Firmware(1000, 600, 0)).bytes);
        Firmware(b.dev, wire::W_UWS, wire::W_REN, FirmwareFrames(b.Bytes(), kHeader, 2), c.uiEnd);
        Firmware(b.dev, wire::W_DSW, wire::W_M0A, FirmwareFrames(b.Bytes(), kHeader + Size(1000), 2), c.dspEnd);
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.sent, (Strings{"UI", "DSP"}));
        EXPECT_EQ(r.bytesSent, 4u * 512);
    }
}

TEST(TransferDialogue, SoundAndDatabaseFaults)
{
    // Sound data: a refused packet is read, scrambled and sent again unchanged; the fifth aborts.
    ContainerOptions o = Firmware(0, 0, 0);
    o.soundFlag = image::SOUND_FLAG_PRESENT;
    o.soundLength = 1024;
    for (const int refusals : {4, 5}) {
        SCOPED_TRACE(refusals);
        Bench b(BuildContainer(o).bytes);
        b.sink.recovery = true;
        std::vector<uint8_t> packet(b.Bytes().begin() + kSoundHeader, b.Bytes().begin() + kSoundHeader + 1024);
        image::ScrambleSoundBytes(packet.data(), 1024);
        const std::string frame = Frame(std::string(packet.begin(), packet.end()));
        Device& d = b.dev;
        d.Expect(kWake)
            .Expect(wire::W_SYN)
            .Reply(wire::W_SYN, kDelay)
            .Expect(wire::W_VWU)
            .Reply(wire::W_SYN, kDelay)
            .Expect(wire::W_SYN);
        d.Reply(wire::W_RDY, kDelay);
        // A wrong count echo gets NAK, a silent one nothing.
        d.Expect(Le16(1)).Reply(Le16(2), kDelay).Expect(kNak).Expect(Le16(1));
        d.Expect(Le16(1)).Reply(Le16(1), kDelay).Expect(kAck).Reply(kRelease, kDelay);
        for (int i = 0; i < refusals; ++i)
            d.Expect(frame).Reply(kNak, kDelay);
        if (refusals < 5) {
            d.Expect(frame).Reply(kAck, kDelay);
            End(d);
        }
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, refusals < 5 ? download::DownloadOutcome::Completed : download::DownloadOutcome::Failed);
        EXPECT_EQ(r.bytesSent, refusals < 5 ? 1024u : 0u);
    }

    // Database: two failed check value echoes leave the stamp two failures to spare; the count has
    // its own five again; data packets are never answered with NAK.
    const DbImage db = Database(2, image::DB_KIND_LRDB);
    struct Case {
        const char* name;
        std::function<void(Device&)> device;
        download::DownloadOutcome outcome;
        uint64_t bytesSent;
    };
    auto opening = [&](Device& d) {
        d.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(wire::W_DBW).Reply(wire::W_RDY, kDelay);
    };
    auto afterStamp = [&](Device& d) {
        d.Expect(Le16(2)).Reply(Le16(2), kDelay).Expect(kAck).Expect(wire::W_CLR).Reply(kAck, kDelay);
        d.Expect(wire::W_END).Reply(wire::W_RDY, kDelay);
    };
    const std::string badCheck(2, '\0');
    const Case cases[] = {
        {"two check failures, stamp's third aborts",
         [&](Device& d) {
             opening(d);
             d.Expect(db.check).Reply(badCheck, kDelay).Expect(kNak).Expect(db.check);  // then silence
             d.Expect(db.check).Reply(db.check, kDelay).Expect(kAck);
             d.Expect(db.stamp).Reply("xxxx", kDelay).Expect(kNak).Expect(db.stamp).Reply("yyyy", kDelay).Expect(kNak);
             d.Expect(db.stamp).Reply("zzzz", kDelay);
         },
         download::DownloadOutcome::Failed, 0},
        {"two check failures, stamp's second then right; the count has five",
         [&](Device& d) {
             opening(d);
             d.Expect(db.check).Reply(badCheck, kDelay).Expect(kNak).Expect(db.check);
             d.Expect(db.check).Reply(db.check, kDelay).Expect(kAck);
             d.Expect(db.stamp).Reply("xxxx", kDelay).Expect(kNak);
             d.Expect(db.stamp).Reply(db.stamp, kDelay).Expect(kAck);
             for (int i = 0; i < 4; ++i)
                 d.Expect(Le16(2)).Reply(Le16(3), kDelay).Expect(kNak);
             afterStamp(d);
             d.Expect(db.frames[0]).Reply(kNak, kDelay).Expect(db.frames[0]).Reply(kAck, kDelay);
             d.Expect(db.frames[1]).Reply(kAck, kDelay);
             End(d);
         },
         download::DownloadOutcome::Completed, 256},
        {"no byte while clearing aborts",
         [&](Device& d) {
             opening(d);
             d.Expect(db.check).Reply(db.check, kDelay).Expect(kAck).Expect(db.stamp).Reply(db.stamp, kDelay);
             d.Expect(kAck).Expect(Le16(2)).Reply(Le16(2), kDelay).Expect(kAck).Expect(wire::W_CLR).Reply("\x01", 999);
         },
         download::DownloadOutcome::Failed, 0},
        {"silence after a data packet aborts",
         [&](Device& d) {
             DbOpening(d, db, 0);
             d.Expect(db.frames[0]).Reply(kAck, kDelay).Expect(db.frames[1]);
         },
         download::DownloadOutcome::Failed, 128},
        {"fifth refusal of a data packet aborts",
         [&](Device& d) {
             DbOpening(d, db, 0);
             for (int i = 0; i < 5; ++i)
                 d.Expect(db.frames[0]).Reply("\x21", kDelay);
         },
         download::DownloadOutcome::Failed, 0},
        {"final END refused",
         [&](Device& d) {
             DbOpening(d, db, 0);
             d.Expect(db.frames[0]).Reply(kAck, kDelay).Expect(db.frames[1]).Reply(kAck, kDelay);
             End(d, kNak);
         },
         download::DownloadOutcome::Failed, 256},
        {"no RDY after the clearing END",
         [&](Device& d) {
             opening(d);
             d.Expect(db.check).Reply(db.check, kDelay).Expect(kAck).Expect(db.stamp).Reply(db.stamp, kDelay);
             d.Expect(kAck).Expect(Le16(2)).Reply(Le16(2), kDelay).Expect(kAck).Expect(wire::W_CLR).Reply(kAck, kDelay);
             d.Expect(wire::W_END);
         },
         download::DownloadOutcome::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(db.bytes);
        b.facts.fullImage = false;
        b.facts.deviceModel = 0;
        b.facts.dbKind = image::DB_KIND_LRDB;
        c.device(b.dev);
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.bytesSent, c.bytesSent);
        EXPECT_EQ(r.sent,
                  c.outcome == download::DownloadOutcome::Completed || std::string(c.name) == "final END refused"
                      ? Strings{"GPS DB"}
                      : Strings{});
    }
}

// ---- progress ----------------------------------------------------------------------------------------

TEST(TransferDialogue, FirmwareProgressPositions)
{
    // UI of 2 packets (allowance 0), DSP of 90 (allowance 10, unit 2, base 2).
    Bench b(BuildContainer(Firmware(1000, 45600, 0)).bytes);
    const auto dsp = FirmwareFrames(b.Bytes(), kHeader + Size(1000), 90);
    Firmware(b.dev, wire::W_UWS, wire::W_REN, FirmwareFrames(b.Bytes(), kHeader, 2));
    Firmware(b.dev, wire::W_DSW, wire::W_M0A, dsp);
    const download::DownloadReport r = b.Run();
    ASSERT_EQ(r.outcome, download::DownloadOutcome::Completed);
    // T = 0 + 10 + 2 + 90.
    EXPECT_EQ(b.sink.ranges, (std::vector<uint16_t>{112, 1}));
    std::vector<int> expected = {0};              // a_UI div 8
    expected.insert(expected.end(), 7, 0);        // UI: 2u .. 7u with u = 0, then a
    expected.insert(expected.end(), {0, 1});      // packets 0 and 1
    expected.insert(expected.end(), {2, 4, 6, 8, 10, 12});  // DSP: B, B+u .. B+4u, B+a
    for (int i = 0; i < 90; ++i)
        expected.push_back(12 + i);
    expected.insert(expected.end(), {112, 1});    // T + 10, then the completed run
    EXPECT_EQ(b.sink.positions, expected);
}

// ---- time-outs ---------------------------------------------------------------------------------------

namespace {

// The end of a wait of timeoutMs for count bytes on a silent line: reads of 10 x count + 50 ms are
// started while the time-out has not passed.
constexpr uint32_t SilentWait(uint32_t timeoutMs, uint32_t count)
{
    const uint32_t read = 10 * count + 50;
    return (timeoutMs + read - 1) / read * read;
}

enum class Kind { Ui, Sound, Db };

}  // namespace

// Every wait of the three dialogues: a reply 1 ms before the last read inside the time-out runs out
// is taken; one at that moment is not, and the run fails.
TEST(TransferDialogue, TimeoutEdges)
{
    struct Case {
        const char* name;
        Kind kind;
        int reply;  // the device's reply, counted from 0
        uint32_t edge;
    };
    const Case cases[] = {
        {"UI SYN echo", Kind::Ui, 0, SilentWait(wire::TO_SYN_ECHO, 3)},
        {"REN", Kind::Ui, 1, SilentWait(wire::TO_BEGIN_ANSWER, 3)},
        {"RDY", Kind::Ui, 2, SilentWait(wire::TO_RDY_FIRMWARE, 3)},
        {"count echo", Kind::Ui, 3, SilentWait(wire::TO_COUNT_ECHO, 4)},
        {"release byte", Kind::Ui, 4, SilentWait(wire::TO_RELEASE, 1)},
        {"packet number ACK", Kind::Ui, 5, SilentWait(wire::TO_PACKET_NUMBER_ACK, 1)},
        {"data frame ACK", Kind::Ui, 6, SilentWait(wire::TO_PACKET_ACK, 1)},
        {"UI END ACK", Kind::Ui, 7, SilentWait(wire::TO_END_ACK, 1)},
        {"sound SYN echo", Kind::Sound, 0, SilentWait(wire::TO_SYN_ECHO_SLOW, 3)},
        {"SYN after VWU", Kind::Sound, 1, SilentWait(wire::TO_VWU_SYN, 3)},
        {"sound RDY", Kind::Sound, 2, SilentWait(wire::TO_RDY_SOUND, 3)},
        {"sound count echo", Kind::Sound, 3, SilentWait(wire::TO_COUNT_ECHO_SOUND, 2)},
        {"sound release byte", Kind::Sound, 4, SilentWait(wire::TO_RELEASE_SOUND, 1)},
        {"sound packet ACK", Kind::Sound, 5, SilentWait(wire::TO_SOUND_PACKET_ACK, 1)},
        {"sound END ACK", Kind::Sound, 6, SilentWait(wire::TO_END_ACK_SLOW, 1)},
        {"database SYN echo", Kind::Db, 0, SilentWait(wire::TO_SYN_ECHO, 3)},
        {"RDY after DBW", Kind::Db, 1, SilentWait(wire::TO_RDY_DB, 3)},
        {"check value echo", Kind::Db, 2, SilentWait(wire::TO_COUNT_ECHO, 2)},
        {"stamp echo", Kind::Db, 3, SilentWait(wire::TO_COUNT_ECHO, 4)},
        {"database count echo", Kind::Db, 4, SilentWait(wire::TO_COUNT_ECHO, 2)},
        {"clearing byte", Kind::Db, 5, SilentWait(wire::TO_CLEAR_TICK, 1)},
        {"RDY after the clearing END", Kind::Db, 6, SilentWait(wire::TO_RDY_DB, 3)},
        {"database packet ACK", Kind::Db, 7, SilentWait(wire::TO_PACKET_ACK, 1)},
        {"database END ACK", Kind::Db, 8, SilentWait(wire::TO_END_ACK_DB, 1)},
    };
    ContainerOptions sound = Firmware(0, 0, 0);
    sound.soundFlag = image::SOUND_FLAG_PRESENT;
    sound.soundLength = 1024;
    const DbImage db = Database(1, image::DB_KIND_LRDB);
    for (const Case& c : cases) {
        for (const bool inTime : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inTime ? " in time" : " too late"));
            Bench b(c.kind == Kind::Ui ? BuildContainer(Firmware(100, 0, 0)).bytes
                    : c.kind == Kind::Sound ? BuildContainer(sound).bytes
                                            : db.bytes);
            b.dev.MoveReply(c.reply, inTime ? c.edge - 1 : c.edge, !inTime);
            switch (c.kind) {
            case Kind::Ui:
                Firmware(b.dev, wire::W_UWS, wire::W_REN, FirmwareFrames(b.Bytes(), kHeader, 1));
                break;
            case Kind::Sound: {
                b.sink.recovery = true;
                std::vector<uint8_t> packet(b.Bytes().begin() + kSoundHeader,
                                            b.Bytes().begin() + kSoundHeader + 1024);
                image::ScrambleSoundBytes(packet.data(), 1024);
                Device& d = b.dev;
                d.Expect(kWake)
                    .Expect(wire::W_SYN)
                    .Reply(wire::W_SYN)
                    .Expect(wire::W_VWU)
                    .Reply(wire::W_SYN)
                    .Expect(wire::W_SYN)
                    .Reply(wire::W_RDY);
                d.Expect(Le16(1)).Reply(Le16(1)).Expect(kAck).Reply(kRelease);
                d.Expect(Frame(std::string(packet.begin(), packet.end()))).Reply(kAck);
                End(d);
                break;
            }
            case Kind::Db:
                b.facts.fullImage = false;
                b.facts.deviceModel = 0;
                b.facts.dbKind = image::DB_KIND_LRDB;
                DbOpening(b.dev, db, 0);
                b.dev.Expect(db.frames[0]).Reply(kAck);
                End(b.dev);
                break;
            }
            // Too late, a count echo is sent again to a device that has stopped answering.
            const download::DownloadReport r = b.Run(inTime);
            EXPECT_EQ(r.outcome, inTime ? download::DownloadOutcome::Completed : download::DownloadOutcome::Failed);
        }
    }
}

// A tag that is not the component's, or a database check value of 0, ends the run before the
// device is woken: nothing goes out, and the run says where.
TEST(TransferDialogue, WrongTagOrCheckValueAborts)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> image;
        bool databaseOnly;
        const char* component;
    };
    auto container = [](std::function<void(ContainerOptions&)> change) {
        return [change] {
            ContainerOptions o = Firmware(0, 0, 0);
            change(o);
            return BuildContainer(o).bytes;
        };
    };
    const Case cases[] = {
        {"UI", container([](ContainerOptions& o) { o.uiLength = 100, o.uiTag = "XYZ"; }), false, "UI"},
        {"DSP", container([](ContainerOptions& o) { o.dspLength = 100, o.dspTag = "MAI"; }), false, "DSP"},
        {"sound data", container([](ContainerOptions& o) {
             o.soundFlag = image::SOUND_FLAG_PRESENT, o.soundLength = 1024, o.soundTag = "XYZ";
         }), false, "Sound data"},
        {"database check value 0", [] {
             DatabaseOptions o;
             o.check = 0;
             return BuildDatabaseImage(o).bytes;
         }, true, "GPS DB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.image());
        b.sink.recovery = true;
        if (c.databaseOnly) {
            b.facts.fullImage = false;
            b.facts.deviceModel = 0;
            b.facts.dbKind = image::DB_KIND_LRDB;
        }
        const download::DownloadReport r = b.Run();
        EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
        EXPECT_STREQ(r.message, download::MSG_FAILED);
        EXPECT_TRUE(r.sent.empty());
        EXPECT_EQ(b.com.ToolBytes(), "");
        EXPECT_EQ(r.cause.kind, download::FailureKind::ImageUnreadable);
        EXPECT_EQ(r.cause.component, c.component);
    }
}

TEST(TransferDialogue, SoundAndDatabaseProgressPositions)
{
    // Sound data of 90 packets: allowance 10, unit 1; packet 0 and packet 1 are refused once each.
    ContainerOptions o = Firmware(0, 0, 0);
    o.soundFlag = image::SOUND_FLAG_PRESENT;
    o.soundLength = 90 * 1024;
    Bench b(BuildContainer(o).bytes);
    b.sink.recovery = true;
    Device& d = b.dev;
    d.Expect(kWake)
        .Expect(wire::W_SYN)
        .Reply(wire::W_SYN)
        .Expect(wire::W_VWU)
        .Reply(wire::W_SYN)
        .Expect(wire::W_SYN)
        .Reply(wire::W_RDY);
    d.Expect(Le16(90)).Reply(Le16(90)).Expect(kAck).Reply(kRelease);
    for (uint32_t j = 0; j < 90; ++j) {
        std::vector<uint8_t> packet(b.Bytes().begin() + kSoundHeader + 1024 * j,
                                    b.Bytes().begin() + kSoundHeader + 1024 * (j + 1));
        image::ScrambleSoundBytes(packet.data(), 1024);
        const std::string frame = Frame(std::string(packet.begin(), packet.end()));
        if (j < 2)
            d.Expect(frame).Reply(kNak);
        d.Expect(frame).Reply(kAck);
    }
    End(d);
    ASSERT_EQ(b.Run().outcome, download::DownloadOutcome::Completed);
    // The worker's plan (no firmware: 0 ... 10), the sound data's own range, then the completed run.
    EXPECT_EQ(b.sink.ranges, (std::vector<uint16_t>{10, 110, 1}));
    std::vector<int> expected = {0, 1, 2, 3, 4, 6, 7, 10};  // a_UI div 8, then u .. 7u and a
    expected.insert(expected.end(), {10, 10, 10, 11});     // packet 0 refused, acknowledged; packet 1 likewise
    for (int j = 2; j < 90; ++j)
        expected.push_back(10 + j);
    expected.insert(expected.end(), {10, 1});  // T + 10, then the completed run
    EXPECT_EQ(b.sink.positions, expected);

    // Database: a refused packet puts the bar one back, never below t + 40; the end is X + 50.
    const DbImage db = Database(3, image::DB_KIND_LRDB);
    Bench dbBench(db.bytes);
    dbBench.facts.fullImage = false;
    dbBench.facts.deviceModel = 0;
    dbBench.facts.dbKind = image::DB_KIND_LRDB;
    DbOpening(dbBench.dev, db, 0);
    dbBench.dev.Expect(db.frames[0]).Reply(kNak).Expect(db.frames[0]).Reply(kAck);
    dbBench.dev.Expect(db.frames[1]).Reply(kAck);
    dbBench.dev.Expect(db.frames[2]).Reply(kNak).Expect(db.frames[2]).Reply(kAck);
    End(dbBench.dev);
    ASSERT_EQ(dbBench.Run().outcome, download::DownloadOutcome::Completed);
    EXPECT_EQ(dbBench.sink.positions,
              (std::vector<int>{5, 10, 17, 20, 23, 25, 27, 30, 32, 33, 35, 37, 40, 40, 40, 41, 41, 42, 53, 1}));
}

// The count frame would carry 65536 as 00 00, which no echo can make equal to X: such a database is
// refused before the device is woken.
TEST(TransferDialogue, DatabaseOfMoreThan65535PacketsIsRefusedBeforeWaking)
{
    const DbImage db = Database(65536, image::DB_KIND_LRDB, 0, false);
    Bench b(db.bytes);
    b.facts.fullImage = false;
    b.facts.deviceModel = 0;
    b.facts.dbKind = image::DB_KIND_LRDB;
    const download::DownloadReport r = b.Run();
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
    EXPECT_EQ(r.bytesSent, 0u);
    EXPECT_EQ(b.com.ToolBytes(), "");
    EXPECT_EQ(r.cause.kind, download::FailureKind::ImageUnreadable);
    EXPECT_EQ(r.cause.component, "GPS DB");
}

TEST(TransferDialogue, EachAcknowledgedPacketIsAnEvent)
{
    // UI of 2 packets, DSP of 3, GPS of 2.
    Bench b(BuildContainer(Firmware(1000, 1024, 700)).bytes);
    const uint64_t dspAt = kHeader + Size(1000), gpsAt = dspAt + Size(1024);
    Firmware(b.dev, wire::W_UWS, wire::W_REN, FirmwareFrames(b.Bytes(), kHeader, 2));
    Firmware(b.dev, wire::W_DSW, wire::W_M0A, FirmwareFrames(b.Bytes(), dspAt, 3));
    Firmware(b.dev, std::string(wire::W_FSW) + wire::W_DSW, wire::W_M0AT, FirmwareFrames(b.Bytes(), gpsAt, 2));
    const download::DownloadReport r = b.Run();
    ASSERT_EQ(r.outcome, download::DownloadOutcome::Completed);
    struct Expected {
        std::string component;
        uint32_t packet, packets;
    } expected[] = {{"UI", 0, 2},  {"UI", 1, 2},  {"DSP", 0, 3}, {"DSP", 1, 3},
                    {"DSP", 2, 3}, {"GPS", 0, 2}, {"GPS", 1, 2}};
    ASSERT_EQ(b.sink.acked.size(), std::size(expected));
    for (size_t i = 0; i < b.sink.acked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.sink.acked[i].component, expected[i].component);
        EXPECT_EQ(b.sink.acked[i].packet, expected[i].packet);
        EXPECT_EQ(b.sink.acked[i].packets, expected[i].packets);
        EXPECT_EQ(b.sink.acked[i].bytesAcked, (i + 1) * 512);
    }
    EXPECT_EQ(b.sink.acked.back().bytesAcked, r.bytesSent);
}
