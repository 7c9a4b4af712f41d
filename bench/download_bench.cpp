// Flashes a sample image into the simulated device, in this process, and compares the time with what
// the line itself needs for the same bytes.
//
//   bench_download_bench            paced run at 115200 baud with 1 ms per reply, then an unpaced run
//   bench_download_bench --quick    smaller image (for a smoke run)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "download/DownloadSession.h"
#include "image/ImageFormat.h"
#include "link/Link.h"
#include "serial/SerialPort.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

using namespace ostra;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned LATENCY_MS = 1;
constexpr unsigned ANNOUNCE_MS = 2;   // the simulated device's announcement interval
constexpr unsigned CLEAR_TICKS = 3;   // the simulated device's defaults for the clearing phase
constexpr unsigned CLEAR_TICK_MS = 5;

double CpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long PeakKiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct Sizes {
    uint32_t ui, dsp, gps, sound, db;
};

// What the line needs: every byte both ways at 10 bits per byte, the device's latency before each
// of its replies, and the waits the dialogue itself prescribes.
struct Floor {
    uint64_t toolBytes = 0, deviceBytes = 0, replies = 0;
    double fixedSeconds = 0;

    void Exchange(uint64_t sent, uint64_t answer)
    {
        toolBytes += sent;
        deviceBytes += answer;
        if (answer)
            ++replies;
    }
    // The port scan: its 100 ms pause, about half an announcement interval, the three wake bytes.
    void Scan()
    {
        fixedSeconds += wire::TO_SCAN_SETTLE / 1000.0 + ANNOUNCE_MS / 2000.0;
        toolBytes += 3;
    }
    double Seconds() const
    {
        return (toolBytes + deviceBytes) * 10.0 / wire::LINK_BAUD + replies * LATENCY_MS / 1000.0 + fixedSeconds;
    }
};

void SoundFloor(Floor& f, uint32_t nSound);
void DbFloor(Floor& f, uint32_t x);

Floor LineFloor(uint32_t nUi, uint32_t nDsp, uint32_t nGps, uint32_t nSound, uint32_t x)
{
    Floor f;
    auto firmware = [&](uint32_t n, uint64_t commandBytes) {
        if (n == 0)
            return;
        f.Scan();
        f.Exchange(3, 3);             // "SYN"
        f.Exchange(commandBytes, 3);  // command, begin answer
        f.Exchange(1, 3);             // ACK, "RDY"
        f.Exchange(4, 4);             // count and echo
        f.Exchange(1, 1);             // ACK, release byte
        for (uint32_t i = 0; i < n; ++i) {
            f.Exchange(2, 1);    // packet number
            f.Exchange(513, 1);  // data frame
        }
        f.Exchange(3, 1);  // "END"
    };
    firmware(nUi, 3);
    firmware(nDsp, 3);
    firmware(nGps, 6);
    if (nSound != 0)
        SoundFloor(f, nSound);
    if (x != 0)
        DbFloor(f, x);
    return f;
}

void SoundFloor(Floor& f, uint32_t nSound)
{
    f.Scan();
    f.Exchange(3, 3);  // "SYN"
    f.Exchange(3, 3);  // "VWU", "SYN"
    f.Exchange(3, 3);  // "SYN", "RDY"
    f.Exchange(2, 2);  // count
    f.Exchange(1, 1);  // ACK, release
    for (uint32_t j = 0; j < nSound; ++j)
        f.Exchange(1025, 1);
    f.Exchange(3, 1);
}

void DbFloor(Floor& f, uint32_t x)
{
    f.Scan();
    f.Exchange(3, 3);      // "SYN"
    f.Exchange(3, 3);      // "DBW", "RDY"
    f.Exchange(2, 2);      // check value
    f.Exchange(1 + 4, 4);  // ACK, stamp
    f.Exchange(1 + 2, 2);  // ACK, packet count
    f.Exchange(1 + 3, 1);  // ACK, "CLR", first tick
    for (unsigned t = 0; t < CLEAR_TICKS; ++t)
        f.Exchange(0, 1);
    f.fixedSeconds += (CLEAR_TICKS + 1) * CLEAR_TICK_MS / 1000.0;
    f.Exchange(3, 3);  // "END", "RDY"
    for (uint32_t k = 0; k < x; ++k)
        f.Exchange(129, 1);
    f.Exchange(3, 1);
}

struct Outcome {
    bool completed = false;
    double wall = 0, cpuProcess = 0, cpuWorker = 0;
    uint32_t packets = 0;
    Floor floor;
};

Outcome Flash(const Sizes& s, bool paced)
{
    testsim::TempDir dir;
    std::vector<std::string> args = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "1",
                                     "--announce-ms", std::to_string(ANNOUNCE_MS), "--store", dir / "store"};
    if (paced)
        args.insert(args.end(), {"--pace", "--latency-ms", std::to_string(LATENCY_MS)});
    testsim::DevSim sim(args);

    ostra::sim::ContainerOptions o;
    o.uiLength = s.ui;
    o.dspLength = s.dsp;
    o.gpsLength = s.gps;
    o.soundLength = s.sound;
    o.dbLength = s.db;
    std::string path = dir / "image.bin";
    {
        auto built = ostra::sim::BuildContainer(o);
        ostra::sim::WriteImageFile(path, built.bytes);
    }

    const std::vector<uint8_t> bytes = testsim::ReadFileBytes(path);
    const image::CMemoryImage image(bytes);
    download::DownloadFacts facts;
    facts.fullImage = true;
    facts.fileModel = facts.deviceModel = facts.dbKind = image::MODEL_M7;
    facts.device = {"1", "1", "1"};

    Outcome out;
    const uint32_t nUi = download::FirmwarePacketCount(download::ComponentSize(s.ui));
    const uint32_t nDsp = download::FirmwarePacketCount(download::ComponentSize(s.dsp));
    const uint32_t nGps = download::FirmwarePacketCount(download::ComponentSize(s.gps));
    const uint32_t nSound = s.sound / 1024;
    const uint32_t x = download::DbPacketCount(s.db);
    out.packets = nUi + nDsp + nGps + nSound + x;
    out.floor = LineFloor(nUi, nDsp, nGps, nSound, x);

    // The command line's way: progress goes to a sink on the session's own thread.
    struct Sink : download::IDownloadSink {
        void Status(const std::string&) override {}
        void ProgressRange(uint16_t, uint16_t) override {}
        void ProgressPos(int pos) override { last = pos; }
        bool RecoveryMode() override { return true; }  // no sound or database queries: only the writes are timed
        int last = 0;
    } sink;
    serial::CSerialPort port;
    port.SetPortList({sim.port()});
    download::CDownloadSession session(port, [&]() -> const image::IImageBytes* { return &image; }, facts, sink);

    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    const double threadStart = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    const download::DownloadReport report = session.Run();
    const auto end = Clock::now();
    const double cpuEnd = CpuSeconds(RUSAGE_SELF);
    const double workerCpu = CpuSeconds(RUSAGE_THREAD) - threadStart;
    const std::string message = report.message;

    out.completed = message == download::MSG_COMPLETED;
    out.wall = std::chrono::duration<double>(end - start).count();
    out.cpuProcess = cpuEnd - cpuStart;
    out.cpuWorker = workerCpu;
    if (!out.completed)
        std::printf("  run ended with: %s\n", message.c_str());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc > 1 && !std::strcmp(argv[1], "--quick");
    // --unpaced: only the unpaced run, for the CPU per packet.
    const bool unpacedOnly = argc > 1 && !std::strcmp(argv[1], "--unpaced");
    // About 512 KiB UI, 256 KiB each DSP and GPS, 64 KiB sound, 256 KiB database.
    Sizes s{512 * 1024 - 100, 256 * 1024 - 100, 256 * 1024 - 100, 64 * 1024, 256 * 1024 + 12};
    if (quick)
        s = {32 * 1024 - 100, 16 * 1024 - 100, 16 * 1024 - 100, 4 * 1024, 16 * 1024 + 12};
    const double largest = std::max({s.ui, s.dsp, s.gps, s.sound, s.db}) / 1024.0;

    std::printf("download bench: UI %u, DSP %u, GPS %u, sound %u, database %u bytes\n", s.ui, s.dsp, s.gps,
                s.sound, s.db);

    Outcome paced;
    if (unpacedOnly)
        paced.completed = true;
    else
        paced = Flash(s, true);
    const double floor = paced.floor.Seconds();
    const double ratio = paced.wall / floor;
    const double cpuShare = 100.0 * paced.cpuProcess / paced.wall;
    std::printf("paced (115200 baud, %u ms per reply):\n", LATENCY_MS);
    std::printf("  wall time          %8.2f s\n", paced.wall);
    std::printf("  line floor         %8.2f s  (%llu bytes out, %llu in, %llu replies, %.2f s fixed waits)\n", floor,
                static_cast<unsigned long long>(paced.floor.toolBytes),
                static_cast<unsigned long long>(paced.floor.deviceBytes),
                static_cast<unsigned long long>(paced.floor.replies), paced.floor.fixedSeconds);
    std::printf("  ratio              %8.4f    (goal <= 1.02)\n", ratio);
    std::printf("  CPU, whole process %8.3f s = %.2f %% of wall (goal <= 2 %%)\n", paced.cpuProcess, cpuShare);
    std::printf("  CPU, worker thread %8.3f s = %.2f %% of wall\n", paced.cpuWorker,
                100.0 * paced.cpuWorker / paced.wall);

    Outcome fast = Flash(s, false);
    std::printf("unpaced:\n");
    std::printf("  wall time          %8.2f s for %u packets\n", fast.wall, fast.packets);
    std::printf("  packets per second %8.0f (%.0f without the scans' %.2f s of fixed waits)\n",
                fast.packets / fast.wall, fast.packets / (fast.wall - fast.floor.fixedSeconds),
                fast.floor.fixedSeconds);
    std::printf("  CPU per packet     %8.1f us (process), %.1f us (worker thread)\n",
                1e6 * fast.cpuProcess / fast.packets, 1e6 * fast.cpuWorker / fast.packets);

    const double peakMiB = PeakKiB() / 1024.0;
    std::printf("peak memory (ru_maxrss) %.1f MiB; goal <= largest component %.0f KiB + 16 MiB = %.1f MiB\n", peakMiB,
                largest, largest / 1024.0 + 16);

    bool ok = paced.completed && fast.completed;
    if (!ok)
        std::printf("a download did not complete\n");
    return ok ? 0 : 1;
}
