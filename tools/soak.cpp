// The soak: many `ostra download` runs against `ostra-devsim`, each with a random image and a random
// fault or mix of faults. After each run: "completed" and the device's store equals the image byte
// for byte, or a failure; never a false success, never longer than the protocol's time-outs allow;
// the tool's descriptors and memory stay flat across runs.
//
//   SOAK_SEED=1 SOAK_RUNS=100 ostra-soak [WORKDIR]     (a run is replayed by its seed)
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "download/Components.h"
#include "download/Download.h"
#include "image/ImageLayout.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"
#include "wire/Wire.h"

using namespace ostra;

using namespace ostra::sim;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t MAX_CLEAR_TICKS = 3;     // the simulator's default
constexpr uint32_t TRANSFER_OPENING_MS = 3000;  // scan, handshake, begin answer, counts, "END"
constexpr uint32_t PROCESS_SLACK_MS = 2000;      // starting the process, the system's scheduling
constexpr auto SAMPLE_EVERY = std::chrono::milliseconds(20);

// faults is a flat argument list in which an option may be followed by its value, so its size is
// not the number of faults.
struct Plan {
    ContainerOptions image;
    std::vector<std::string> faults;
    std::string Describe() const
    {
        std::ostringstream s;
        s << "ui " << image.uiLength << " dsp " << image.dspLength << " gps " << image.gpsLength << " sound "
          << (image.soundFlag ? image.soundLength : 0) << " db " << image.dbLength << " |";
        for (const auto& f : faults)
            s << ' ' << f;
        return s.str();
    }
};

// v must not be empty, as its size is the divisor. Callers with a braced list name T themselves,
// because it cannot be deduced from one.
template <class T>
T Pick(std::mt19937_64& rng, const std::vector<T>& v)
{
    return v[rng() % v.size()];
}

// Both ends are included: 0 and 3 give a remainder by 4, so 0 to 3. hi must not be below lo.
uint32_t Between(std::mt19937_64& rng, uint32_t lo, uint32_t hi) { return lo + uint32_t(rng() % (hi - lo + 1)); }

// One fault, as simulator options; its name is the first option.
std::vector<std::string> RandomFault(std::mt19937_64& rng)
{
    // Reaches one past the retry limit, so that counts on both sides of it are drawn. Both numbers
    // are drawn before the switch, even for faults that use neither.
    const std::string count = std::to_string(Between(rng, 1, wire::RETRY_LIMIT + 1));
    const std::string packet = std::to_string(Between(rng, 0, 3));
    // Twelve of the thirteen values choose a fault; 12 falls to the default and leaves the slot
    // empty.
    switch (rng() % 13) {
    case 0: return {"--nak-packet", packet + ":" + count};
    case 1: return {"--nak-packet-number", packet + ":" + count};
    case 2: return {"--wrong-echo", Pick<std::string>(rng, {"count", "check", "stamp"}) + ":" + count};
    case 3: return {"--silent-after", std::to_string(Between(rng, 0, 4))};
    case 4: return {"--silent-after-bytes", std::to_string(Between(rng, 1, 8000))};
    case 5: return {"--vanish-after", std::to_string(Between(rng, 0, 4))};
    case 6: return {"--release-nak"};
    case 7: return {"--stray-byte"};
    case 8: return {"--wrong-word", Pick<std::string>(rng, {"SYN", "UWS", "DSW", "FSW", "VWU", "DBW"})};
    case 9: return {"--end-nak", Pick<std::string>(rng, {"UWS", "DSW", "FSW", "VWU", "DBW"})};
    case 10: return {"--late-answer", Pick<std::string>(rng, {"SYN", "UWS", "DSW", "FSW", "VWU", "DBW"})};
    // Replies close to each 100 ms time-out.
    case 11: return {"--latency-ms", std::to_string(Between(rng, 60, 95))};
    default: return {};  // no fault
    }
}

// Everything random comes from this one generator, so a seed gives the same plan again in the same
// program. Adding, removing or moving a draw changes the plans, and seeds noted earlier then no
// longer replay their runs.
Plan RandomPlan(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Plan p;
    ContainerOptions& o = p.image;
    o.seed = seed;
    // Each firmware piece is present in three plans of four. Lengths need not be whole packets, so
    // images with a leftover tail are covered too.
    o.uiLength = rng() % 4 ? Between(rng, 100, 2000) : 0;
    o.dspLength = rng() % 4 ? Between(rng, 100, 2000) : 0;
    o.gpsLength = rng() % 4 ? Between(rng, 100, 1500) : 0;
    o.soundFlag = rng() % 3 ? image::SOUND_FLAG_PRESENT : 0;
    o.soundLength = Between(rng, 1, 3) * wire::SOUND_PACKET + Between(rng, 0, 100);
    o.dbLength =
        o.soundFlag && rng() % 3 ? image::DB_TAIL_SIZE + Between(rng, 1, 6) * wire::DB_PACKET + Between(rng, 0, 60) : 0;
    // Keeps the image from having nothing to send. Without it 1/4 * 1/4 * 1/4 * 1/3, or one plan
    // in 192, would be empty; the database needs no test because it is drawn only together with
    // sound.
    if (o.uiLength + o.dspLength + o.gpsLength == 0 && !o.soundFlag)
        o.uiLength = 600;
    const int faults = int(rng() % 3);  // none, one or a mix of two
    // The slots are drawn independently, so a mix of two can hold the same option twice or come
    // out with one fault or none.
    for (int i = 0; i < faults; ++i) {
        auto f = RandomFault(rng);
        p.faults.insert(p.faults.end(), f.begin(), f.end());
    }
    return p;
}

// The longest a run may take by the protocol: every packet may use up the retry budget on its
// number and on itself, every transfer has its opening, the database its clearing.
uint64_t BoundMs(const BuiltImage& img, uint32_t latencyMs)
{
    // The lengths are read back from the finished image, not taken from the plan, so the bound
    // rests on what the layout says is sent.
    const image::ImageLayout l = image::ReadImageLayout(image::CMemoryImage(img.bytes));
    const auto& s = l.send;
    uint64_t ms = PROCESS_SLACK_MS;
    // Used only for the latency share at the end: 10 packets at 90 ms add 90 * (2 * 10 + 100) =
    // 10800 ms.
    uint64_t packets = 0;
    for (uint64_t size : s.firmwareSize) {
        if (size) {
            ms += TRANSFER_OPENING_MS;
            // The division comes first so that only whole packets count: a size of two and a half
            // packets is charged for two. Multiplying first would add part of the budget for the
            // tail.
            ms += size / wire::FW_PACKET * wire::RETRY_LIMIT * (wire::TO_PACKET_NUMBER_ACK + wire::TO_PACKET_ACK);
            packets += size / wire::FW_PACKET;
        }
    }
    if (s.soundLength) {
        ms += TRANSFER_OPENING_MS + wire::TO_VWU_SYN;
        ms += s.soundLength / wire::SOUND_PACKET * wire::RETRY_LIMIT * wire::TO_SOUND_PACKET_ACK;
        packets += s.soundLength / wire::SOUND_PACKET;
    }
    if (s.dbLength) {
        // Allows one tick more than the maximum, so four tick time-outs, before the wait for the
        // final answer.
        ms += TRANSFER_OPENING_MS + (MAX_CLEAR_TICKS + 1) * wire::TO_CLEAR_TICK + wire::TO_END_ACK_DB;
        ms += uint64_t{download::DbPacketCount(s.dbLength)} * wire::RETRY_LIMIT * wire::TO_PACKET_ACK;
        packets += download::DbPacketCount(s.dbLength);
    }
    // A slow adapter delays every reply: two per packet and a few dozen per transfer.
    return ms + uint64_t{latencyMs} * (2 * packets + 100);
}

std::vector<uint8_t> ReadAll(const fs::path& p) { return testsim::ReadFileBytes(p.string()); }

// What the device must hold after a completed run.
std::string CompareStore(const BuiltImage& img, const fs::path& store)
{
    // The result is empty when every piece matches; otherwise it names the first one that differs.
    const image::ImageLayout l = image::ReadImageLayout(image::CMemoryImage(img.bytes));
    const auto& s = l.send;
    // The device keeps each piece in a file named by its key.
    struct Stored {
        std::string file;
        int64_t at;
        uint64_t length;
    };
    // Lengths are rounded down to whole packets, so a tail that fills no packet is not expected in
    // the store.
    std::vector<Stored> pieces;
    for (const download::ComponentInfo& c : download::Components()) {
        const download::Part i = c.part;
        const std::string file = std::string(c.key) + ".bin";
        if (IsFirmware(c.part))
            pieces.push_back({file, s.firmwareStart[i], s.firmwareSize[i] / wire::FW_PACKET * wire::FW_PACKET});
        else if (c.part == download::Part::Sound)
            pieces.push_back({file, s.soundStart, s.soundLength / wire::SOUND_PACKET * wire::SOUND_PACKET});
        else
            pieces.push_back({file, s.dbBody, uint64_t{download::DbPacketCount(s.dbLength)} * wire::DB_PACKET});
    }
    for (const Stored& p : pieces) {
        // A piece the image does not send is skipped, whatever the store holds under its name.
        if (p.length == 0)
            continue;
        const auto stored = ReadAll(store / p.file);
        const std::vector<uint8_t> want(img.bytes.begin() + p.at, img.bytes.begin() + p.at + int64_t(p.length));
        // Comparing vectors compares their sizes too, so extra bytes in the store count as a
        // difference just as missing ones do.
        if (stored != want)
            return std::string(p.file) + " differs (" + std::to_string(stored.size()) + " of " +
                   std::to_string(want.size()) + " bytes)";
    }
    return {};
}

// status stays -1 when the process could not be started or was ended by a signal. The two maxima
// stay 0 if it ends before the first sample.
struct ToolRun {
    int status = -1;
    bool killed = false;
    uint64_t ms = 0;
    long maxFds = 0;
    long maxRssKb = 0;
    std::string out;
};

// The error code keeps the walk from throwing when the process ends meanwhile; a folder that
// cannot be opened counts as 0, which leaves the caller's maximum as it was.
long CountFds(pid_t pid)
{
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// VmHWM is the peak the kernel itself records, so a short peak between two samples is not lost, as
// it can be with descriptors. stol skips the blanks before the number and stops at the unit.
long RssKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

ToolRun RunTool(const fs::path& dir, const std::vector<std::string>& args, uint64_t limitMs)
{
    ToolRun r;
    std::vector<std::string> a{OSTRA_CLI_PATH};
    a.insert(a.end(), args.begin(), args.end());
    // Points into the strings of a, which therefore must not change until the process is spawned.
    std::vector<char*> argv;
    for (auto& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string outPath = (dir / "tool.out").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to a file, not a pipe: nobody reads while the loop below polls, and a full pipe
    // would block the tool.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the tool runs. Until this call collects it the pid cannot be
        // reused, so the samples and the kill below reach the right process.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        r.maxFds = std::max(r.maxFds, CountFds(pid));
        r.maxRssKb = std::max(r.maxRssKb, RssKb(pid));
        // After the kill the loop goes on until waitpid has collected the process; the flag keeps
        // the signal from being sent again.
        if (Clock::now() - start > std::chrono::milliseconds(limitMs) && !r.killed) {
            ::kill(pid, SIGKILL);
            r.killed = true;
        }
        std::this_thread::sleep_for(SAMPLE_EVERY);
    }
    // May include up to one sampling pause, about 20 ms, after the tool's real end.
    r.ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream f(outPath);
    r.out.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

// An unset or empty variable gives the default, while text that does not start with a number gives
// 0.
uint64_t EnvNumber(const char* name, uint64_t def)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t seed = EnvNumber("SOAK_SEED", 1);
    const uint64_t runs = EnvNumber("SOAK_RUNS", 100);
    testsim::TempDir tmp;
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(tmp.path());

    std::map<std::string, std::pair<int, int>> byFault;  // fault -> completed, failed
    int completed = 0, failed = 0, violations = 0;
    long firstFds = -1, firstRss = -1, maxFds = 0, maxRss = 0;
    uint64_t longestShare = 0;  // per mille of its bound
    for (uint64_t i = 0; i < runs; ++i) {
        // Batches do not share run seeds up to 1000003 runs: seed 1 starts at 1000003 and seed 2
        // at 2000006. The number printed for a run is this one, so a replay needs the batch's
        // SOAK_SEED and enough SOAK_RUNS to reach it.
        const uint64_t runSeed = seed * 1000003 + i;
        const Plan plan = RandomPlan(runSeed);
        const fs::path dir = work / ("run-" + std::to_string(runSeed));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const BuiltImage img = BuildContainer(plan.image);
        const std::string imagePath = (dir / "image.bin").string();
        WriteImageFile(imagePath, img.bytes);

        std::vector<std::string> simArgs = {"--store", (dir / "store").string()};
        simArgs.insert(simArgs.end(), plan.faults.begin(), plan.faults.end());
        uint32_t latency = 0;
        // The value stands right after the option, so the loop ends one short of the last entry.
        for (size_t k = 0; k + 1 < plan.faults.size(); ++k)
            if (plan.faults[k] == "--latency-ms")
                latency = uint32_t(std::stoul(plan.faults[k + 1]));
        testsim::DevSim sim(simArgs);
        const uint64_t bound = BoundMs(img, latency);
        // The kill comes only at twice the bound, so a run that is merely late still ends by
        // itself and is reported with its time.
        const ToolRun r =
            RunTool(dir, {"download", imagePath, "--recovery", "--json", "--port", sim.port()}, 2 * bound);
        sim.Stop();

        const bool saysCompleted = r.out.find("\"result\":\"completed\"") != std::string::npos;
        // The order matters: a killed run has no exit status of its own, so it is settled first,
        // and the store is compared only once time, message and exit status agree.
        std::string verdict;
        if (r.killed)
            verdict = "VIOLATION: still running after twice its bound";
        else if (r.ms > bound)
            verdict = "VIOLATION: " + std::to_string(r.ms) + " ms, bound " + std::to_string(bound);
        else if (saysCompleted != (r.status == 0))
            verdict = "VIOLATION: exit status " + std::to_string(r.status) + " for " + r.out;
        else if (saysCompleted) {
            const std::string diff = CompareStore(img, dir / "store");
            verdict = diff.empty() ? "completed" : "VIOLATION: false success: " + diff;
        } else {
            verdict = "failed";
        }
        const bool bad = verdict.rfind("VIOLATION", 0) == 0;
        violations += bad;
        // A mix is counted under its first option alone, so the table at the end does not show the
        // second fault.
        const std::string fault = plan.faults.empty() ? "none" : plan.faults[0];
        if (!bad) {
            (saysCompleted ? completed : failed)++;
            (saysCompleted ? byFault[fault].first : byFault[fault].second)++;
        }
        // The -1 marks that no run has been recorded yet. The first run's figures are the base
        // that the last line prints beside the maxima.
        if (firstFds < 0) {
            firstFds = r.maxFds;
            firstRss = r.maxRssKb;
        }
        maxFds = std::max(maxFds, r.maxFds);
        maxRss = std::max(maxRss, r.maxRssKb);
        // The bound is never 0, as it starts from PROCESS_SLACK_MS. 1500 ms of 6000 gives 250,
        // printed below as 25.0 %.
        longestShare = std::max(longestShare, r.ms * 1000 / bound);
        std::printf("run %3llu seed %llu: %-10s %6llu ms (bound %llu) fds %ld rss %ld KB | %s\n",
                    (unsigned long long)i, (unsigned long long)runSeed, verdict.c_str(), (unsigned long long)r.ms,
                    (unsigned long long)bound, r.maxFds, r.maxRssKb, plan.Describe().c_str());
        std::fflush(stdout);
        if (!bad)
            fs::remove_all(dir);  // a violation keeps its image and store for replay
    }
    std::printf("\n%llu runs from seed %llu: %d completed, %d failed, %d violations\n", (unsigned long long)runs,
                (unsigned long long)seed, completed, failed, violations);
    for (const auto& [fault, n] : byFault)
        std::printf("  %-22s completed %3d  failed %3d\n", fault.c_str(), n.first, n.second);
    std::printf("longest run: %.1f %% of its bound\n", double(longestShare) / 10);
    std::printf("tool per run: descriptors first %ld, most %ld; peak memory first %ld KB, most %ld KB\n", firstFds,
                maxFds, firstRss, maxRss);
    // Failed downloads are an expected outcome under faults and leave the exit status at 0; only
    // violations make it 1.
    return violations == 0 ? 0 : 1;
}
