// What a run sends and why it ends: the bytes inspected and nothing else, every image check before
// the device is woken, a limit to the database's clearing, and a failure that says its kind, its
// component and its packet. The session on a scripted port and a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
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
constexpr uint32_t kHeader = 12;  // no sound extension

std::string Frame(const std::vector<uint8_t>& bytes, size_t at, size_t size)
{
    std::string payload(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    char sum = 0;
    for (char c : payload)
        sum ^= c;
    return payload + sum;
}

// An image whose visible bytes can shrink under the run, as a file cut short does.
class ShrinkingImage : public image::IImageBytes {
public:
    explicit ShrinkingImage(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)), m_visible(m_bytes.size()) {}
    void CutTo(size_t size) { m_visible = size; }
    uint64_t Size() const override { return m_visible; }
    size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        return image::CMemoryImage(
                   std::vector<uint8_t>(m_bytes.begin(), m_bytes.begin() + static_cast<long>(m_visible)))
            .ReadAt(offset, buffer, count);
    }

private:
    std::vector<uint8_t> m_bytes;
    std::atomic<size_t> m_visible;
};

// A line that can hang up, as a USB adapter pulled out does: from then on writes are not taken.
class HangingLine : public serial::ISerialLine {
public:
    HangingLine(std::unique_ptr<serial::ISerialLine> inner, const std::atomic<bool>& gone)
        : m_inner(std::move(inner)), m_gone(gone)
    {
    }
    bool Configure(uint32_t baud) override { return m_inner->Configure(baud); }
    uint32_t Read(uint8_t* buffer, uint32_t count) override { return m_inner->Read(buffer, count); }
    uint32_t Write(const uint8_t* buffer, uint32_t count) override
    {
        return m_gone ? 0 : m_inner->Write(buffer, count);
    }
    void Purge() override { m_inner->Purge(); }
    bool HungUp() const override { return m_gone; }

private:
    std::unique_ptr<serial::ISerialLine> m_inner;
    const std::atomic<bool>& m_gone;
};

class HangingDriver : public serial::ISerialDriver {
public:
    explicit HangingDriver(ScriptedDriver& inner) : m_inner(inner) {}
    std::unique_ptr<serial::ISerialLine> Open(const std::string& name) override
    {
        auto line = m_inner.Open(name);
        return line ? std::make_unique<HangingLine>(std::move(line), gone) : nullptr;
    }
    std::vector<std::string> SystemPorts() override { return m_inner.SystemPorts(); }
    std::atomic<bool> gone{false};

private:
    ScriptedDriver& m_inner;
};

struct Sink : download::IDownloadSink {
    bool recovery = true;
    std::function<void(int)> onPos;  // sees every position
    void Status(const std::string&) override {}
    void ProgressRange(uint16_t, uint16_t) override {}
    void ProgressPos(int pos) override
    {
        if (onPos)
            onPos(pos);
    }
    bool RecoveryMode() override { return recovery; }
};

struct Bench {
    FakeClock clock;
    ScriptedDriver scripted{clock};
    HangingDriver driver{scripted};
    ScriptedPort& com = scripted.AddPort(kPort);
    DeviceScript dev;
    serial::CSerialPort port{driver, clock};
    Sink sink;
    download::DownloadFacts facts;
    std::atomic<bool> stop{false};
    download::DownloadOptions options;

    Bench()
    {
        com.Announce(std::string(1, static_cast<char>(wire::ANNOUNCE_BYTE)), 1);
        com.SetDevice(&dev);
        port.SetPortList({kPort});
        facts.fileModel = facts.deviceModel = image::MODEL_M7;
        facts.file[image::Piece::Ui] = "7", facts.file[image::Piece::Dsp] = "42", facts.file[image::Piece::Gps] = "123";
        facts.device = {"1", "1", "1"};
        options.stop = &stop;
    }
    download::DownloadReport Run(const image::IImageBytes& image)
    {
        download::CDownloadSession session(port, image, facts, sink, options);
        download::DownloadReport r = session.Run();
        EXPECT_FALSE(port.IsOpen());
        return r;
    }
    download::DownloadReport RunOpened(const image::IImageBytes& image)
    {
        download::CDownloadSession session(port, [&] { return &image; }, facts, sink, options);
        return session.Run();
    }
};

ContainerOptions UiOnly(uint32_t length)
{
    ContainerOptions o;
    o.uiLength = length;
    o.dspLength = o.gpsLength = 0;
    o.soundFlag = 0;
    o.dbLength = 0;
    return o;
}

// The UI dialogue of the device, up to the release byte after the count of n packets.
void UiOpening(DeviceScript& d, uint32_t n)
{
    d.Expect(kWake)
        .Expect(wire::W_SYN)
        .Reply(wire::W_SYN, kDelay)
        .Expect(wire::W_UWS)
        .Reply(wire::W_REN, kDelay)
        .Expect(kAck);
    d.Reply(wire::W_RDY, kDelay);
    const std::string count = std::string(2, '\0') + Le16(n);
    d.Expect(count).Reply(count, kDelay).Expect(kAck).Reply(kAck, kDelay);
}

// A database-only image of two packets and the device's side up to "CLR".
struct DbBench : Bench {
    std::vector<uint8_t> bytes = BuildDatabaseImage({.length = 12 + 2 * 128}).bytes;
    DbBench()
    {
        facts.fullImage = false;
        facts.deviceModel = 0;
        facts.dbKind = image::DB_KIND_LRDB;
        const uint8_t* tail = bytes.data() + bytes.size() - 12;
        uint8_t word[4];
        std::memcpy(word, tail, 4);
        image::ScrambleDbBytes(word, 4, image::DB_KIND_LRDB);
        const std::string check(reinterpret_cast<char*>(word), 2);
        const std::string stamp(reinterpret_cast<const char*>(tail) + 4, 4);
        dev.Expect(kWake).Expect(wire::W_SYN).Reply(wire::W_SYN, kDelay).Expect(wire::W_DBW).Reply(wire::W_RDY, kDelay);
        dev.Expect(check).Reply(check, kDelay).Expect(kAck).Expect(stamp).Reply(stamp, kDelay).Expect(kAck);
        dev.Expect(Le16(2)).Reply(Le16(2), kDelay).Expect(kAck).Expect(wire::W_CLR);
    }
    // The tool said nothing after "CLR".
    bool EndsWithClr() const
    {
        const std::string tool = com.ToolBytes();
        return tool.size() >= 3 && tool.compare(tool.size() - 3, 3, wire::W_CLR) == 0;
    }
};

}  // namespace

// A file cut short while the UI goes out: the device still gets the bytes that were there at the
// start, never filler.
TEST(DownloadIntegrity, ImageCutDuringTheRunIsSentAsItWas)
{
    const std::vector<uint8_t> bytes = BuildContainer(UiOnly(1000)).bytes;
    ShrinkingImage image(bytes);
    Bench b;
    UiOpening(b.dev, 2);
    for (uint32_t i = 0; i < 2; ++i)
        b.dev.Expect(Le16(i)).Reply(kAck, kDelay).Expect(Frame(bytes, kHeader + 512 * i, 512)).Reply(kAck, kDelay);
    b.dev.Expect(wire::W_END).Reply(kAck, kDelay);
    // Position a + 0 (a is 0 for two packets): packet 0 acknowledged; the file is cut then.
    bool cut = false;
    b.sink.onPos = [&](int pos) {
        if (pos == 0 && b.com.ToolBytes().size() > 513 && !cut) {
            image.CutTo(1000);
            cut = true;
        }
    };
    const download::DownloadReport r = b.RunOpened(image);
    EXPECT_EQ(b.dev.Error(), "") << b.com.Transcript();
    EXPECT_TRUE(b.dev.Finished()) << b.com.Transcript();
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Completed);
    EXPECT_TRUE(cut);
}

// Bytes that cannot be read are a failure: of the run before anything goes out when the opened image
// reads short, of the packet when an image in memory does.
TEST(DownloadIntegrity, ShortReadIsAFailureNeverFiller)
{
    const std::vector<uint8_t> bytes = BuildContainer(UiOnly(1000)).bytes;
    {
        // Claims more than it holds: the copy at the start comes back short.
        class Claims : public ShrinkingImage {
        public:
            using ShrinkingImage::ShrinkingImage;
            uint64_t Size() const override { return ShrinkingImage::Size() + 512; }
        } image(bytes);
        Bench b;
        const download::DownloadReport r = b.RunOpened(image);
        EXPECT_EQ(r.outcome, download::DownloadOutcome::OpenFailed);
        EXPECT_EQ(r.cause.kind, download::FailureKind::ImageUnreadable);
        EXPECT_EQ(b.com.ToolBytes(), "");
    }
    {
        // Packet-sized reads fail; the tails and the header read.
        class PacketsFail : public image::CMemoryImage {
        public:
            using image::CMemoryImage::CMemoryImage;
            size_t ReadAt(uint64_t offset, void* buffer, size_t count) const override
            {
                return count >= 512 ? 0 : image::CMemoryImage::ReadAt(offset, buffer, count);
            }
        } image(bytes);
        Bench b;
        UiOpening(b.dev, 2);
        b.dev.Expect(Le16(0)).Reply(kAck, kDelay);
        const download::DownloadReport r = b.Run(image);
        EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
        EXPECT_EQ(r.cause.kind, download::FailureKind::ImageUnreadable);
        EXPECT_EQ(r.cause.component, "UI");
        EXPECT_EQ(r.cause.packet, 0u);
        EXPECT_EQ(b.com.ToolBytes().find(std::string(512, ' ')), std::string::npos);
    }
}

// Every check the transfers make of the image comes before the device is woken: an image failing
// one writes nothing, and ends with the message the transfer would have given.
TEST(DownloadIntegrity, ImageFaultsWriteNothing)
{
    struct Case {
        const char* name;
        std::function<void(ContainerOptions&)> change;
        uint8_t dbKind;
        const char* message;
        download::FailureKind kind;
        const char* component;
    } cases[] = {
        {"DSP tag", [](ContainerOptions& o) { o.dspTag = "MAI"; }, image::DB_KIND_LRDB, download::MSG_FAILED,
         download::FailureKind::ImageUnreadable, "DSP"},
        {"GPS without DRSW", [](ContainerOptions& o) { o.gpsMark = false; }, image::DB_KIND_LRDB,
         download::MSG_FILE_INCORRECT, download::FailureKind::ImageUnreadable, "GPS"},
        {"sound tag", [](ContainerOptions& o) { o.soundTag = "XYZ"; }, image::DB_KIND_LRDB, download::MSG_FAILED,
         download::FailureKind::ImageUnreadable, "Sound data"},
        {"sound without DRSW", [](ContainerOptions& o) { o.soundTailMark = false; }, image::DB_KIND_LRDB,
         download::MSG_FILE_INCORRECT, download::FailureKind::ImageUnreadable, "Sound data"},
        {"database check value 0", [](ContainerOptions& o) { o.dbCheck = 0; }, image::DB_KIND_LRDB,
         download::MSG_FAILED, download::FailureKind::ImageUnreadable, "GPS DB"},
        {"database of another model", [](ContainerOptions& o) { o.dbKind = image::DB_KIND_DFDB; }, image::DB_KIND_DFDB,
         download::MSG_MODEL, download::FailureKind::WrongModel, "GPS DB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContainerOptions o;
        c.change(o);
        const image::CMemoryImage image(BuildContainer(o).bytes);
        Bench b;
        b.facts.dbKind = c.dbKind;
        const download::DownloadReport r = b.Run(image);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(b.com.ToolBytes(), "") << b.com.Transcript();
        EXPECT_TRUE(r.sent.empty());
        EXPECT_EQ(r.cause.kind, c.kind);
        EXPECT_EQ(r.cause.component, c.component);
        EXPECT_FALSE(r.cause.text.empty());
    }
}

// A plan handed to the run is carried out as it stands: what it skips is never sent nor asked about,
// its refusal ends the run before the device is woken, and an image that no longer carries the
// pieces it planned is not sent at all.
TEST(DownloadIntegrity, TheRunCarriesOutTheHandedPlan)
{
    const image::CMemoryImage image(BuildContainer(UiOnly(600)).bytes);
    download::ImageFacts facts;
    facts.model = image::MODEL_M7;
    facts.length = {600, 0, 0, 0, 0};
    facts.version = {"7", "", "", "", ""};
    download::DeviceVersions device;
    device.model = image::MODEL_M7;
    device.firmware[image::Piece::Ui] = device.firmware[image::Piece::Dsp] = device.firmware[image::Piece::Gps] = "7";

    struct Case {
        const char* name;
        const char* deviceUi;
        download::SendOptions options;
        image::PerPiece<uint32_t> lengths;
        download::DownloadOutcome outcome;
        download::FailureKind kind;
    } cases[] = {
        // The device holds the UI: skipped, though recovery, read from the sink, would send it.
        {"up to date", "7", {}, {600, 0, 0, 0, 0}, download::DownloadOutcome::Completed, download::FailureKind::None},
        {"older firmware refused", "9", {true, true}, {600, 0, 0, 0, 0}, download::DownloadOutcome::Refused,
         download::FailureKind::None},
        {"pieces not in the image", "7", {}, {600, 600, 0, 0, 0}, download::DownloadOutcome::FileIncorrect,
         download::FailureKind::ImageChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        download::ImageFacts planned = facts;
        planned.length = c.lengths;
        download::DeviceVersions holding = device;
        holding.firmware[image::Piece::Ui] = c.deviceUi;
        const download::SendPlan plan = download::PlanSend(planned, holding, c.options);
        Bench b;
        b.sink.recovery = true;
        b.options.plan = &plan;
        const download::DownloadReport r = b.Run(image);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_STREQ(r.message, download::OutcomeMessage(c.outcome));
        EXPECT_EQ(r.cause.kind, c.kind);
        EXPECT_EQ(b.com.ToolBytes(), "") << b.com.Transcript();
        EXPECT_TRUE(r.sent.empty());
    }
}

// A device that keeps ticking holds the clearing phase no longer than its limit.
TEST(DownloadIntegrity, ClearingEndsAtItsLimit)
{
    DbBench b;
    const uint32_t ticks = download::CLEARING_LIMIT_MS / 999 + 100;  // well past the limit, each in time
    b.dev.Reply(std::string(ticks, '\x2E'), kDelay, 999);
    uint64_t clearedFrom = 0;
    b.sink.onPos = [&](int pos) {
        if (pos == 33)  // "CLR" sent
            clearedFrom = b.clock.Now();
    };
    const download::DownloadReport r = b.Run(image::CMemoryImage(b.bytes));
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
    EXPECT_EQ(r.cause.kind, download::FailureKind::ClearingLimit);
    EXPECT_EQ(r.cause.component, "GPS DB");
    EXPECT_FALSE(r.cause.packet.has_value());
    EXPECT_GE(b.clock.Now() - clearedFrom, download::CLEARING_LIMIT_MS);
    EXPECT_LT(b.clock.Now() - clearedFrom, download::CLEARING_LIMIT_MS + wire::TO_CLEAR_TICK + 100);
    EXPECT_TRUE(b.EndsWithClr());
}

// The stop flag is read on every tick: the run ends at the next one, says nothing more to the device.
TEST(DownloadIntegrity, StopEndsTheClearingAtTheNextTick)
{
    DbBench b;
    b.dev.Reply(std::string(1000, '\x2E'), kDelay, 500);
    uint64_t stoppedAt = 0;
    b.sink.onPos = [&](int pos) {
        if (pos == 33 + 5) {
            b.stop = true;
            stoppedAt = b.clock.Now();
        }
    };
    const download::DownloadReport r = b.Run(image::CMemoryImage(b.bytes));
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Interrupted);
    EXPECT_EQ(r.cause.kind, download::FailureKind::Interrupted);
    EXPECT_EQ(r.cause.component, "GPS DB");
    EXPECT_LT(b.clock.Now() - stoppedAt, wire::TO_CLEAR_TICK);
    EXPECT_TRUE(b.EndsWithClr());
}

// Each way a run fails is one kind, with the component and the packet under way.
TEST(DownloadIntegrity, FailureSaysKindComponentAndPacket)
{
    const std::vector<uint8_t> bytes = BuildContainer(UiOnly(1000)).bytes;
    const std::string f0 = Frame(bytes, kHeader, 512);
    const std::string f1 = Frame(bytes, kHeader + 512, 512);
    struct Case {
        const char* name;
        std::function<void(Bench&)> device;
        download::DownloadOutcome outcome;
        download::FailureKind kind;
        const char* component;
        std::optional<uint32_t> packet;
    } cases[] = {
        {"completed",
         [&](Bench& b) {
             UiOpening(b.dev, 2);
             b.dev.Expect(Le16(0)).Reply(kAck, kDelay).Expect(f0).Reply(kAck, kDelay);
             b.dev.Expect(Le16(1)).Reply(kAck, kDelay).Expect(f1).Reply(kAck, kDelay).Expect(wire::W_END).Reply(kAck);
         },
         download::DownloadOutcome::Completed, download::FailureKind::None, "", std::nullopt},
        {"no device", [](Bench& b) { b.com.StopAnnouncing(); }, download::DownloadOutcome::Failed,
         download::FailureKind::NoDevice, "UI", std::nullopt},
        {"wrong answer to UWS",
         [](Bench& b) {
             b.dev.Expect(kWake)
                 .Expect(wire::W_SYN)
                 .Reply(wire::W_SYN, kDelay)
                 .Expect(wire::W_UWS)
                 .Reply("REX", kDelay);
         },
         download::DownloadOutcome::Failed, download::FailureKind::WrongAnswer, "UI", std::nullopt},
        {"silence after packet 1",
         [&](Bench& b) {
             UiOpening(b.dev, 2);
             b.dev.Expect(Le16(0)).Reply(kAck, kDelay).Expect(f0).Reply(kAck, kDelay);
             b.dev.Expect(Le16(1)).Reply(kAck, kDelay).Expect(f1);
         },
         download::DownloadOutcome::Failed, download::FailureKind::NoAnswer, "UI", 1u},
        {"packet 0 refused five times",
         [&](Bench& b) {
             UiOpening(b.dev, 2);
             b.dev.Expect(Le16(0)).Reply(kAck, kDelay);
             for (int i = 0; i < 5; ++i)
                 b.dev.Expect(f0).Reply(kNak, kDelay);
         },
         download::DownloadOutcome::Failed, download::FailureKind::Refused, "UI", 0u},
        {"END refused",
         [&](Bench& b) {
             UiOpening(b.dev, 2);
             b.dev.Expect(Le16(0)).Reply(kAck, kDelay).Expect(f0).Reply(kAck, kDelay);
             b.dev.Expect(Le16(1)).Reply(kAck, kDelay).Expect(f1).Reply(kAck, kDelay).Expect(wire::W_END).Reply(kNak);
         },
         download::DownloadOutcome::Failed, download::FailureKind::WrongAnswer, "UI", std::nullopt},
        {"no memory", [](Bench& b) { b.options.blockLimit = 0; }, download::DownloadOutcome::Failed,
         download::FailureKind::NoMemory, "DSP", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        c.device(b);
        const bool dsp = c.kind == download::FailureKind::NoMemory;
        const image::CMemoryImage image(dsp ? BuildContainer({.uiLength = 0, .soundFlag = 0, .dbLength = 0}).bytes
                                            : bytes);
        const download::DownloadReport r = b.Run(image);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.cause.kind, c.kind) << r.cause.text;
        EXPECT_EQ(r.cause.component, c.component);
        EXPECT_EQ(r.cause.packet, c.packet);
        EXPECT_EQ(r.cause.text.empty(), c.kind == download::FailureKind::None);
    }
}

// A port that hangs up ends the run at the write it refused, as the device's going, not as a later
// silence.
TEST(DownloadIntegrity, HungUpPortIsDeviceGone)
{
    const std::vector<uint8_t> bytes = BuildContainer(UiOnly(1000)).bytes;
    Bench b;
    UiOpening(b.dev, 2);
    b.dev.Expect(Le16(0)).Reply(kAck, kDelay).Expect(Frame(bytes, kHeader, 512)).Reply(kAck, kDelay);
    uint64_t goneAt = 0;
    b.sink.onPos = [&](int pos) {
        if (pos == 0 && b.com.ToolBytes().size() > 513) {
            b.driver.gone = true;
            goneAt = b.clock.Now();
        }
    };
    const download::DownloadReport r = b.Run(image::CMemoryImage(bytes));
    EXPECT_EQ(r.outcome, download::DownloadOutcome::Failed);
    EXPECT_EQ(r.cause.kind, download::FailureKind::DeviceGone) << r.cause.text << b.com.Transcript();
    EXPECT_EQ(r.cause.component, "UI");
    EXPECT_EQ(r.cause.packet, 1u);
    EXPECT_LT(b.clock.Now() - goneAt, wire::TO_PACKET_NUMBER_ACK);
}
