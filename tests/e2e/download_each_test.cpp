// Several devices at once, claims of ports across processes, and interrupting a download: the
// command line as its own process against simulated devices.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using testsim::DevSim;
using testsim::ReadText;
using testsim::TempDir;

// Runs the ostra command line as its own process against simulated devices and judges it from
// outside: exit status, JSON on standard output, messages on standard error and the files in a
// device's store. A test makes a Bench first, because the devices keep their stores in its
// directory, then the Devices, then calls Ostra, which blocks until the process has ended.
// ExpectFirmware afterwards compares a store with the image. The interrupt test forks instead,
// since it must send a signal while the run is going on.
struct CliRun {
    int status = -1;
    std::string out;
};

// Runs ostra with the arguments in dir, claims kept in a lock directory of the test's own;
// standard error goes to err when given.
CliRun Ostra(const TempDir& dir, const std::string& args, const std::string& err = "/dev/null")
{
    // The cd makes relative names such as image.bin, and the logs a run writes, resolve in the
    // test's directory. args goes in unquoted, so the shell splits it into words.
    const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") + "' '" OSTRA_CLI_PATH
                            "' " + args + " 2>'" + err + "'";
    CliRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    // pclose gives a wait status, not an exit code, so it has to be unpacked. An abnormal end
    // becomes -1, as when popen fails, and that matches no status a test expects.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20000101"};

// A device of the bench, with its store.
struct Device {
    std::string store;
    std::unique_ptr<DevSim> sim;
    Device(const TempDir& dir, const std::string& name, std::vector<std::string> args)
        : store(dir / name)
    {
        args.insert(args.end(), {"--store", store});
        sim = std::make_unique<DevSim>(args);
    }
    const std::string& port() const { return sim->port(); }
    std::vector<uint8_t> Stored(const std::string& file) const { return testsim::ReadFileBytes(store + "/" + file); }
};

// Appending can name an option twice: With(kOld, {"--ui", "9"}) holds --ui 1 and later --ui 9. The
// tests count on the later value being the one the device reports.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Member order matters: the initializer of path uses dir, so dir must be declared before it.
struct Bench {
    TempDir dir;
    ostra::sim::BuiltImage image;
    ostra::sim::ContainerOptions options;
    std::string path = dir / "image.bin";
    Bench()
    {
        mkdir((dir / "locks").c_str(), 0755);
        // None of the firmware lengths is a multiple of 512: 1000, 600 and 700 bytes take two
        // packets each, which is why ExpectFirmware compares 2 * 512 bytes.
        options.uiLength = 1000;
        options.dspLength = 600;
        options.gpsLength = 700;
        options.soundLength = 2048;
        options.dbLength = 12 + 3 * 128;
        options.dbStamp = 20160101;
        image = ostra::sim::BuildContainer(options);
        // EXPECT, because ASSERT returns from the function and GoogleTest does not allow that in a
        // constructor. After a failed write the test goes on.
        EXPECT_TRUE(ostra::sim::WriteImageFile(path, image.bytes));
    }
    std::vector<uint8_t> Slice(int64_t at, uint64_t n) const
    {
        return std::vector<uint8_t>(image.bytes.begin() + at, image.bytes.begin() + at + static_cast<int64_t>(n));
    }
    // The firmware areas as the device stores them.
    void ExpectFirmware(const Device& d) const
    {
        // Whole packets are stored, so the slice runs past the area's own data: 1000 bytes of UI
        // and the 24 that follow them in the image.
        EXPECT_EQ(d.Stored("ui.bin"), Slice(image.layout.data[ostra::image::Piece::Ui], 2 * 512)) << d.port();
        EXPECT_EQ(d.Stored("dsp.bin"), Slice(image.layout.data[ostra::image::Piece::Dsp], 2 * 512)) << d.port();
        EXPECT_EQ(d.Stored("gps.bin"), Slice(image.layout.data[ostra::image::Piece::Gps], 2 * 512)) << d.port();
        EXPECT_EQ(d.Stored("db.bin").size(), 3 * 128u) << d.port();
    }
};

std::string PortArgs(const std::vector<const Device*>& devices)
{
    std::string a;
    for (const Device* d : devices)
        a += " --port " + d->port();
    return a;
}

// The object of one device in the --each JSON, from its port to its closing brace.
std::string DeviceJson(const std::string& json, const std::string& port)
{
    const size_t at = json.find("{\"port\":\"" + port + "\"");
    if (at == std::string::npos)
        return {};
    // The cut falls at the first closing brace. If the object nests another, such as a failure,
    // the text ends with the inner one, and keys after it cannot be checked.
    return json.substr(at, json.find('}', at) - at + 1);
}

}  // namespace

// Good devices complete with the image byte for byte; a faulty one fails alone; a port named twice
// counts once.
TEST(DownloadEach, FaultyDeviceFailsAloneOthersComplete)
{
    Bench b;
    Device good1(b.dir, "good1", kOld), good2(b.dir, "good2", kOld);
    Device faulty(b.dir, "faulty", With(kOld, {"--silent-after", "1"}));
    // An empty port would leave --port without a value, and the next word of the command would be
    // taken for it.
    ASSERT_FALSE(good1.port().empty() || good2.port().empty() || faulty.port().empty());
    const CliRun r = Ostra(b.dir, "download image.bin --each --json" + PortArgs({&good1, &faulty, &good2, &good1}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("{\"result\":\"failed\",\"devices\":[", 0), 0u) << r.out;
    // The first newline is also the last character, so the document is one line. Empty output
    // would pass here too, as both sides would be npos; the prefix check above rules it out.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    size_t objects = 0;
    for (size_t at = r.out.find("{\"port\""); at != std::string::npos; at = r.out.find("{\"port\"", at + 1))
        ++objects;
    EXPECT_EQ(objects, 3u) << "a port named twice counts once: " << r.out;
    for (const Device* d : {&good1, &good2}) {
        const std::string o = DeviceJson(r.out, d->port());
        EXPECT_NE(o.find("\"model\":\"M7\",\"result\":\"completed\",\"message\":\"Download completed!\","
                         "\"sent\":[\"UI\",\"DSP\",\"GPS\",\"Sound data\",\"GPS DB\"]"),
                  std::string::npos)
            << o;
        b.ExpectFirmware(*d);
    }
    const std::string bad = DeviceJson(r.out, faulty.port());
    EXPECT_NE(bad.find("\"result\":\"failed\""), std::string::npos) << bad;
    EXPECT_NE(bad.find("D O W N L O A D  F A I L E D"), std::string::npos) << bad;
}

// One image, two models: the other model's device gets the model message, the right one the image.
TEST(DownloadEach, TwoModelsOneImage)
{
    Bench b;
    Device m7(b.dir, "m7", kOld), aurel(b.dir, "aurel", With(kOld, {"--model", "4"}));
    const CliRun r = Ostra(b.dir, "download image.bin --each --json" + PortArgs({&m7, &aurel}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(DeviceJson(r.out, m7.port()).find("\"result\":\"completed\""), std::string::npos) << r.out;
    const std::string other = DeviceJson(r.out, aurel.port());
    EXPECT_NE(other.find("\"model\":\"M7 Aurel\",\"result\":\"failed\",\"message\":\"Not correct model, Download "
                         "failed !\",\"sent\":[]"),
              std::string::npos)
        << other;
    b.ExpectFirmware(m7);
}

// Keeps two exit codes apart: 1 when the image is good but no device answers, 2 when the image
// itself cannot be used, be it wrong or absent.
TEST(DownloadEach, ExitStatusWithoutDevicesAndForAnIncorrectImage)
{
    Bench b;
    Device silent(b.dir, "silent", With(kOld, {"--no-announce"}));
    const CliRun none = Ostra(b.dir, "download image.bin --each --json --port " + silent.port(), b.dir / "err.txt");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "{\"result\":\"failed\",\"devices\":[],\"failure\":{\"component\":null,\"packet\":null,"
                        "\"kind\":\"no-device\",\"text\":\"no device answered on " +
                            silent.port() + "\"}}\n");
    EXPECT_NE(ReadText(b.dir / "err.txt").find("no device answered on " + silent.port()), std::string::npos);

    std::ofstream(b.dir / "zeros.bin") << std::string(5, 'x');
    // This silent port gave 1 with a good image; 2 shows that the image's verdict comes before the
    // device's.
    EXPECT_EQ(Ostra(b.dir, "download zeros.bin --each --port " + silent.port()).status, 2);
    EXPECT_EQ(Ostra(b.dir, "download absent.bin --each --port " + silent.port()).status, 2);
}

// With --each and the log on, every device writes its own log, named after its port.
TEST(DownloadEach, OneTransferLogPerDevice)
{
    Bench b;
    Device a(b.dir, "a", kOld), c(b.dir, "c", kOld);
    ASSERT_EQ(Ostra(b.dir, "download image.bin --each --log" + PortArgs({&a, &c})).status, 0);
    for (const Device* d : {&a, &c}) {
        const std::string base = d->port().substr(d->port().rfind('/') + 1);
        EXPECT_EQ(ReadText(b.dir / ("test_log-" + base + ".txt")), "--- Start DB writing...\r\n") << d->port();
    }
    EXPECT_FALSE(std::ifstream(b.dir / "test_log.txt").good());
}

TEST(VersionsEach, EveryDeviceInOneObject)
{
    Bench b;
    Device a(b.dir, "a", kOld), c(b.dir, "c", With(kOld, {"--model", "4", "--ui", "9"}));
    const CliRun r = Ostra(b.dir, "versions --each --json" + PortArgs({&a, &c, &a}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"devices\": [{\"connected\": true", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"model\": \"M7\", \"ui\": \"001.\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"model\": \"M7 Aurel\", \"ui\": \"009.\""), std::string::npos) << r.out;
    // The list ends right after c's object, so naming a again added nothing behind it.
    EXPECT_NE(r.out.find("\"port\": \"" + c.port() + "\"}]}"), std::string::npos) << r.out;
}

// A port another live process claims is passed by, and said to be; a dead process's claim is taken
// over.
TEST(PortClaims, LiveClaimIsPassedByStaleOneTakenOver)
{
    Bench b;
    Device d(b.dir, "d", kOld);
    // Named by the device's number, whatever path names the port.
    struct stat st{};
    ASSERT_EQ(::stat(d.port().c_str(), &st), 0);
    // Major 136 and minor 5 give LCK..char-136-5. Under another name the run would not find the
    // claim.
    const std::string name = b.dir / ("locks/LCK..char-" + std::to_string(major(st.st_rdev)) + "-" +
                                      std::to_string(minor(st.st_rdev)));
    char pid[16];
    // Ten characters for the number, a newline and the terminator take 12 of the 16 bytes. The
    // test's own process is the holder because it is sure to be alive during the run.
    std::snprintf(pid, sizeof pid, "%10ld\n", static_cast<long>(::getpid()));
    std::ofstream(name) << pid;
    const CliRun busy = Ostra(b.dir, "download image.bin --json --port " + d.port(), b.dir / "err.txt");
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(ReadText(b.dir / "err.txt").find(d.port() + " is in use by process " + std::to_string(::getpid())),
              std::string::npos)
        << ReadText(b.dir / "err.txt");
    EXPECT_FALSE(std::ifstream(d.store + "/ui.bin").good()) << "the claimed device was written";

    // Reopening truncates the file, so this replaces the live claim. The number lies above
    // 4194304, the highest process limit Linux allows.
    std::ofstream(name) << "   9999999\n";  // no such process
    const CliRun taken = Ostra(b.dir, "download image.bin --json --port " + d.port());
    EXPECT_EQ(taken.status, 0) << taken.out;
    b.ExpectFirmware(d);
    EXPECT_FALSE(std::ifstream(name).good()) << "the claim is given back at the end";
}

// Two downloads started at once into one device: one completes, the other ends without writing.
TEST(PortClaims, TwoDownloadsIntoOneDevice)
{
    Bench b;
    Device d(b.dir, "d", With(kOld, {"--pace", "--latency-ms", "1"}));
    // Each thread writes its own result, and both are read only after join, so no lock is needed.
    CliRun first, second;
    std::thread t([&] { first = Ostra(b.dir, "download image.bin --json --port " + d.port()); });
    second = Ostra(b.dir, "download image.bin --json --port " + d.port());
    t.join();
    const int completed = (first.status == 0) + (second.status == 0);
    EXPECT_EQ(completed, 1) << first.out << second.out;
    const CliRun& loser = first.status == 0 ? second : first;
    EXPECT_NE(loser.out.find("\"sent\":[]"), std::string::npos) << loser.out;
    b.ExpectFirmware(d);
}

// Ctrl-C stops at the next packet, reports where, gives the port back; the next run completes.
TEST(Interrupt, StopsAtThePacketAndTheNextRunCompletes)
{
    Bench b;
    b.options.uiLength = 60 * 1024;  // long enough to be caught mid-transfer
    // The constructor has already written an image with the short UI. Both the file and b.image
    // are replaced, because Slice takes its bytes and the layout offsets come from b.image.
    b.image = ostra::sim::BuildContainer(b.options);
    ASSERT_TRUE(ostra::sim::WriteImageFile(b.path, b.image.bytes));
    Device d(b.dir, "d", With(kOld, {"--pace", "--latency-ms", "2"}));
    // exec puts ostra in the shell's place, so pid is ostra's own: SIGINT reaches it directly, and
    // waitpid returns its exit status rather than a shell's.
    const std::string cmd = "cd '" + b.dir.path() + "' && OSTRA_LOCK_DIR='" + (b.dir / "locks") +
                            "' exec '" OSTRA_CLI_PATH "' download image.bin --json --port " + d.port() +
                            " >out.txt 2>err.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not return into the test. If execl fails, _exit ends it without running the
    // exit handlers copied from the parent.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the UI transfer is under way.
    EXPECT_TRUE(testsim::WaitUntil([&] { return ReadText(b.dir / "err.txt").find("UI 10%") != std::string::npos; }));
    ::kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    // 130 is 128 + 2, the number of SIGINT; the process must exit with it, not be killed by the
    // signal.
    EXPECT_EQ(WEXITSTATUS(st), 130);
    const std::string out = ReadText(b.dir / "out.txt");
    EXPECT_EQ(out.rfind("{\"result\":\"interrupted\",", 0), 0u) << out;
    EXPECT_NE(out.find("\"sent\":[]"), std::string::npos) << out;
    EXPECT_NE(ReadText(b.dir / "err.txt").find("interrupted in UI at packet "), std::string::npos)
        << ReadText(b.dir / "err.txt");

    const CliRun again = Ostra(b.dir, "download image.bin --json --port " + d.port());
    EXPECT_EQ(again.status, 0) << again.out;
    // The packet count is length / 512 + 1: 61440 / 512 is exactly 120, yet 121 packets are
    // stored. The same rule gives 1000 / 512 + 1 = 2 for the usual UI.
    EXPECT_EQ(d.Stored("ui.bin"), b.Slice(b.image.layout.data[ostra::image::Piece::Ui], 121 * 512));
}

// A dry run on every device plans for each and writes into none.
TEST(DownloadEach, DryRunWritesNothing)
{
    Bench b;
    Device a(b.dir, "a", kOld), c(b.dir, "c", With(kOld, {"--ui", "9"}));
    const CliRun r = Ostra(b.dir, "download image.bin --each --dry-run --json" + PortArgs({&a, &c}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("{\"result\":\"planned\",\"devices\":[{\"port\":\"" + a.port() +
                              "\",\"model\":\"M7\",\"result\":\"planned\",\"plan\":[",
                          0),
              0u)
        << r.out;
    // The device's UI 9 is newer than the image's 7 and is still to be replaced, as --no-downgrade
    // is not given.
    EXPECT_NE(r.out.find(R"({"component":"UI","image":"7","device":"9","send":true})"), std::string::npos) << r.out;
    for (const Device* d : {&a, &c})
        EXPECT_FALSE(std::ifstream(d->store + "/ui.bin").good()) << d->port();
}
