// Flashes one image into 1, 2, 4 and 8 simulated devices at once with `ostra download --each`, paced
// at 115200 baud with 1 ms per reply, and compares wall time, CPU per device and peak memory.
//
//   bench_multi_bench            the download bench's image
//   bench_multi_bench --quick    a smaller image (for a smoke run)
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <vector>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

// Builds one image file, then for each device count starts that many simulated devices and hands
// their ports to a single child run of the command line. RunCli waits for that child and brings
// back its exit result, wall time, CPU time and peak memory. Each result becomes one table row,
// with wall time set against the one-device run. The exit status tells only whether the runs
// succeeded; the goals are printed for the reader to compare.
extern char** environ;

namespace {

// The 1 has to come first: its wall time is the base for the ratios of the later rows.
constexpr int DEVICE_COUNTS[] = {1, 2, 4, 8};
constexpr const char* LATENCY_MS = "1";
constexpr const char* ANNOUNCE_MS = "2";

struct Result {
    bool ok = false;
    double wall = 0, cpu = 0;
    long peakKiB = 0;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Runs the command line as a child and takes its own resource use.
Result RunCli(const std::vector<std::string>& args, const std::string& dir, const std::string& outFile)
{
    std::vector<std::string> argv_s{OSTRA_CLI_PATH};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argv_s, so argv_s must not change from here until
    // the spawn.
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the child in the order they were added, so outFile is opened before the
    // directory changes.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    Result r;
    timeval start{}, end{};
    gettimeofday(&start, nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself; on failure the default Result goes back, with
    // ok false and zero times.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int status = 0;
    rusage ru{};
    // wait4 reaps this one child and reports its usage alone, so CPU spent in the bench process
    // itself is not counted.
    wait4(pid, &status, 0, &ru);
    gettimeofday(&end, nullptr);
    // A child ended by a signal counts as failed, just like one with a nonzero exit code.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.wall = Seconds(end) - Seconds(start);
    r.cpu = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    // Linux gives ru_maxrss in KiB, hence the division by 1024 where it is printed.
    r.peakKiB = ru.ru_maxrss;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && !std::strcmp(argv[1], "--quick");
    ostra::sim::ContainerOptions o;
    // The download bench's image: about 512 KiB UI, 256 KiB each DSP and GPS, 64 KiB sound, 256 KiB database.
    o.uiLength = quick ? 32 * 1024 - 100 : 512 * 1024 - 100;
    o.dspLength = quick ? 16 * 1024 - 100 : 256 * 1024 - 100;
    o.gpsLength = quick ? 16 * 1024 - 100 : 256 * 1024 - 100;
    o.soundLength = quick ? 4 * 1024 : 64 * 1024;
    o.dbLength = quick ? 16 * 1024 + 12 : 256 * 1024 + 12;
    testsim::TempDir dir;
    const std::string image = dir / "image.bin";
    const auto built = ostra::sim::BuildContainer(o);
    ostra::sim::WriteImageFile(image, built.bytes);
    const double imageKiB = built.bytes.size() / 1024.0;
    std::printf("multi-device bench: image of %.0f KiB, paced at 115200 baud, %s ms per reply\n", imageKiB,
                LATENCY_MS);
    std::printf("%8s %10s %8s %14s %12s %16s\n", "devices", "wall s", "x one", "CPU/device s", "peak MiB",
                "goal MiB");

    double one = 0;
    bool ok = true;
    for (int n : DEVICE_COUNTS) {
        // The simulators live for one pass of the loop: they exist before the child starts and go
        // away after its row is printed.
        std::vector<std::unique_ptr<testsim::DevSim>> sims;
        std::vector<std::string> args{"download", image, "--each", "--recovery"};
        for (int i = 0; i < n; ++i) {
            sims.push_back(std::make_unique<testsim::DevSim>(std::vector<std::string>{
                "--pace", "--latency-ms", LATENCY_MS, "--announce-ms", ANNOUNCE_MS}));
            args.insert(args.end(), {"--port", sims.back()->port()});
        }
        const std::string outFile = dir / ("devices-" + std::to_string(n) + ".json");
        args.push_back("--json");
        const Result r = RunCli(args, dir.path(), outFile);
        if (n == 1)
            one = r.wall;
        // The image is counted once however many devices there are: 1344 KiB and 8 devices give
        // 1.3 + 16 = 17.3 MiB.
        const double goalMiB = imageKiB / 1024.0 + 2.0 * n;
        // If the one-device run could not be spawned, one stays 0 and the ratio prints as 0
        // instead of dividing by zero.
        std::printf("%8d %10.2f %8.3f %14.3f %12.1f %16.1f%s\n", n, r.wall, one > 0 ? r.wall / one : 0, r.cpu / n,
                    r.peakKiB / 1024.0, goalMiB, r.ok ? "" : "  (a device did not complete)");
        if (!r.ok) {
            const std::vector<uint8_t> report = testsim::ReadFileBytes(outFile);
            // The temporary string lasts until the end of the full printf expression, so its
            // c_str() stays valid for the call.
            std::printf("  %s\n", report.empty() ? "(no report)" : std::string(report.begin(), report.end()).c_str());
        }
        ok = ok && r.ok;
    }
    std::printf("goals: wall for 8 devices <= 1.05 x one; CPU per device flat; peak <= image + 2 MiB per device\n"
                "(peak counts the whole process, its fixed few MiB of code and libraries included)\n");
    return ok ? 0 : 1;
}
