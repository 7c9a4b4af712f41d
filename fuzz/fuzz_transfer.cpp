// A download of a small sample image into a hostile device whose answers, echoes and ACK/NAK bytes
// are the input: "completed" only when the device acknowledged every packet and every closing
// "END", the run ends within a bound of fake time, the port is closed, nothing leaks.
//
// Input: one byte that picks the image's pieces (fuzz::HAS_*; QUIET_BIT: no announcement), then the
// device's answers as CountingDevice reads them.
#include <map>

#include "download/Download.h"
#include "download/DownloadSession.h"
#include "fuzz/FuzzSupport.h"
#include "image/ImageLayout.h"

using namespace ostra;

using namespace ostra::sim;

namespace {

struct Sample {
    image::CMemoryImage image;
    uint64_t packets = 0;  // data packets the download plans
    uint64_t payload = 0;  // their payload bytes
    uint64_t transfers = 0;
    uint64_t acksNeeded = 0;  // one per packet number, packet and closing "END"
};

const Sample& SampleFor(uint8_t pieces)
{
    static std::map<uint8_t, Sample> cache;
    auto it = cache.find(pieces);
    if (it != cache.end())
        return it->second;
    Sample s;
    s.image = image::CMemoryImage(BuildContainer(fuzz::SampleImage(pieces)).bytes);
    const image::ImageLayout l = image::ReadImageLayout(s.image);
    for (uint64_t size : l.send.firmwareSize) {
        if (size != 0) {
            s.packets += size / wire::FW_PACKET;
            s.acksNeeded += 2 * (size / wire::FW_PACKET);
            s.payload += size / wire::FW_PACKET * wire::FW_PACKET;
            ++s.transfers;
        }
    }
    if (l.send.soundLength != 0) {
        s.packets += l.send.soundLength / wire::SOUND_PACKET;
        s.acksNeeded += l.send.soundLength / wire::SOUND_PACKET;
        s.payload += l.send.soundLength / wire::SOUND_PACKET * wire::SOUND_PACKET;
        ++s.transfers;
    }
    if (l.send.dbLength != 0) {
        s.packets += download::DbPacketCount(l.send.dbLength);
        s.acksNeeded += download::DbPacketCount(l.send.dbLength);
        s.payload += uint64_t{download::DbPacketCount(l.send.dbLength)} * wire::DB_PACKET;
        ++s.transfers;
    }
    s.acksNeeded += s.transfers;
    return cache.emplace(pieces, std::move(s)).first->second;
}

class Sink final : public download::IDownloadSink {
public:
    void Status(const std::string&) override {}
    void ProgressRange(uint16_t, uint16_t) override {}
    void ProgressPos(int) override {}
    bool RecoveryMode() override { return true; }  // every piece goes, whatever the device holds
};

// Every timed read of a run either gets at least one byte the device sent, or is one of the few
// silent reads a transfer allows before it gives up: its wake-up scan's listens, a used-up retry
// budget, and the read that ends it.
constexpr uint64_t SILENT_READS_PER_TRANSFER = 2 * wire::DOWNLOAD_SCAN_ATTEMPTS + 3 * wire::RETRY_LIMIT + 2;
constexpr uint64_t LONGEST_READ = fuzz::ReadBound(wire::TO_SOUND_PACKET_ACK, wire::SOUND_PACKET + 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteSource source(data, size);
    const uint8_t mode = source.Next();
    const Sample& sample = SampleFor(mode & fuzz::PIECES_MASK);

    FakeClock clock;
    ScriptedDriver driver(clock);
    ScriptedPort& com = driver.AddPort(fuzz::PORT_NAME);
    if (!(mode & fuzz::QUIET_BIT))
        com.Announce();
    fuzz::CountingDevice device(source);
    com.SetDevice(&device);
    serial::CSerialPort port(driver, clock);
    port.SetPortList({fuzz::PORT_NAME});

    download::DownloadFacts facts;
    facts.fullImage = true;
    facts.fileModel = facts.deviceModel = facts.dbKind = image::MODEL_M7;
    Sink sink;
    download::DownloadOptions options;
    options.clock = &clock;
    download::CDownloadSession session(
        port, [&]() -> const image::IImageBytes* { return &sample.image; }, facts, sink, options);
    const download::DownloadReport report = session.Run();

    fuzz::Check(!port.IsOpen(), "port left open");
    const uint64_t bound =
        sample.transfers * wire::TO_SCAN_SETTLE +
        (device.bytesSent + sample.transfers * SILENT_READS_PER_TRANSFER) * LONGEST_READ;
    fuzz::Check(clock.Now() <= bound, "run too long", std::to_string(clock.Now()) + " > " + std::to_string(bound));
    fuzz::Check(report.bytesSent <= sample.payload, "more acknowledged than planned");
    if (report.outcome == download::DownloadOutcome::Completed) {
        // An ACK byte can be taken only once.
        fuzz::Check(device.acks >= sample.acksNeeded, "completed without the ACKs",
                    std::to_string(device.acks) + " ACKs, " + std::to_string(sample.acksNeeded) + " needed");
        fuzz::Check(device.frames >= sample.packets, "completed without sending every packet");
        fuzz::Check(report.bytesSent == sample.payload, "completed with bytes unacknowledged",
                    std::to_string(report.bytesSent) + " of " + std::to_string(sample.payload));
        fuzz::Check(report.sent.size() == sample.transfers, "completed without every transfer");
    }
    return 0;
}
