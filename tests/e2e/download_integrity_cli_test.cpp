// ostra download as its own process against the simulated device: a file changed under the run is
// not what goes out, an image that is not correct writes nothing, SIGTERM ends the database's
// clearing at once, and every device's JSON says why it failed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using namespace std::chrono_literals;
using testsim::DevSim;
using testsim::ReadText;
using testsim::TempDir;

const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20000101"};

// ostra in its own process, standard output and error to files in dir.
class Ostra {
public:
    Ostra(const TempDir& dir, const std::string& args) : m_dir(dir)
    {
        const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") +
                                "' exec '" OSTRA_CLI_PATH "' " + args + " >out.txt 2>err.txt";
        ::mkdir((dir / "locks").c_str(), 0755);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Ostra()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits until the text shows in a file of the run; false when it did not in time.
    bool WaitFor(const std::string& file, const std::string& text, std::chrono::milliseconds limit = 20s) const
    {
        return testsim::WaitUntil([&] { return ReadText(file).find(text) != std::string::npos; }, limit);
    }
    // The exit status, or -1 when the process did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds limit)
    {
        int st = 0;
        if (!testsim::WaitUntil([&] { return ::waitpid(m_pid, &st, WNOHANG) == m_pid; }, limit))
            return -1;
        m_ended = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    std::string Out() const { return ReadText(m_dir / "out.txt"); }
    std::string Err() const { return ReadText(m_dir / "err.txt"); }

private:
    const TempDir& m_dir;
    pid_t m_pid = -1;
    bool m_ended = false;
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t at, uint64_t n)
{
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + static_cast<int64_t>(n));
}

}  // namespace

// The file is cut short, or overwritten in place, while the UI goes out: the device gets the UI that
// was inspected, byte for byte.
TEST(DownloadIntegrityCli, FileChangedDuringTheRunIsNotSent)
{
    ostra::sim::ContainerOptions o;
    o.uiLength = 60 * 1024;  // 121 packets: long enough to be changed under
    o.dspLength = o.gpsLength = 0;
    o.soundFlag = 0;
    o.dbLength = 0;
    const ostra::sim::BuiltImage image = ostra::sim::BuildContainer(o);
    o.seed = 2;
    const std::vector<uint8_t> other = ostra::sim::BuildContainer(o).bytes;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"cut short", [](const std::string& path) { std::filesystem::resize_file(path, 1000); }},
        {"overwritten in place",
         [&](const std::string& path) {
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(ostra::sim::WriteImageFile(dir / "image.bin", image.bytes));
        DevSim sim(With(kOld, {"--store", dir / "store", "--pace", "--latency-ms", "2"}));
        Ostra run(dir, "download image.bin --json --port " + sim.port());
        ASSERT_TRUE(run.WaitFor(dir / "err.txt", "UI 10%")) << run.Err();
        c.change(dir / "image.bin");
        EXPECT_EQ(run.Wait(60s), 0) << run.Err();
        EXPECT_NE(run.Out().find("\"result\":\"completed\""), std::string::npos) << run.Out();
        EXPECT_TRUE(testsim::ReadFileBytes(dir / "store/ui.bin") ==
                    Slice(image.bytes, image.layout.data[ostra::image::Piece::Ui], 121 * 512));
    }
}

// An image that is not correct is refused with exit 2 before any device is touched: nothing is
// written, not even the UI before a DSP whose tag is wrong.
TEST(DownloadIntegrityCli, ImageNotCorrectIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(ostra::sim::WriteImageFile(dir / "image.bin", ostra::sim::BuildContainer({.dspTag = "MAI"}).bytes));
    DevSim sim(With(kOld, {"--store", dir / "store"}));
    for (const char* each : {"", " --each"}) {
        SCOPED_TRACE(each);
        Ostra run(dir, "download image.bin --json --port " + sim.port() + each);
        EXPECT_EQ(run.Wait(30s), 2) << run.Err();
        EXPECT_NE(run.Err().find("image.bin is not a correct image"), std::string::npos) << run.Err();
        EXPECT_FALSE(std::filesystem::exists(dir / "store/ui.bin"));
    }
}

// SIGTERM while the device clears its database ends the run at once, with 143 and the failure.
TEST(DownloadIntegrityCli, SigtermDuringClearingEndsAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(
        ostra::sim::WriteImageFile(dir / "db.bin", ostra::sim::BuildDatabaseImage({.length = 12 + 2 * 128}).bytes));
    // Ten minutes of clearing unless stopped.
    DevSim sim(With(kOld, {"--clear-ticks", "120000", "--clear-tick-ms", "5", "--trace", dir / "trace.txt"}));
    Ostra run(dir, "download db.bin --json --port " + sim.port());
    // The device has the command: the run waits for its clearing now.
    ASSERT_TRUE(run.WaitFor(dir / "trace.txt", "cmd CLR"));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(3s), 143) << run.Err();
    EXPECT_NE(run.Out().find(R"("result":"interrupted")"), std::string::npos) << run.Out();
    EXPECT_NE(run.Out().find(R"("failure":{"component":"GPS DB","packet":null,"kind":"interrupted")"),
              std::string::npos)
        << run.Out();
}

// With --each every device's object carries its own failure, null for the one that completed.
TEST(DownloadIntegrityCli, EachDeviceSaysWhyItFailed)
{
    TempDir dir;
    ostra::sim::ContainerOptions o;
    o.uiLength = 1000;
    o.dspLength = o.gpsLength = 0;
    o.soundFlag = 0;
    o.dbLength = 0;
    ASSERT_TRUE(ostra::sim::WriteImageFile(dir / "image.bin", ostra::sim::BuildContainer(o).bytes));
    DevSim good(kOld), bad(With(kOld, {"--wrong-word", "UWS"}));
    Ostra run(dir, "download image.bin --each --json --port " + good.port() + " --port " + bad.port());
    EXPECT_EQ(run.Wait(60s), 1) << run.Err();
    const std::string out = run.Out();
    const auto device = [&](const DevSim& d) {
        const size_t at = out.find("{\"port\":\"" + d.port() + "\"");
        if (at == std::string::npos)
            return std::string();
        return out.substr(at, out.find('}', out.find("\"failure\":", at)) - at);
    };
    EXPECT_NE(device(good).find(R"("result":"completed")"), std::string::npos) << out;
    EXPECT_NE(device(good).find(R"("failure":null)"), std::string::npos) << out;
    EXPECT_NE(device(bad).find(R"("failure":{"component":"UI","packet":null,"kind":"wrong-answer")"),
              std::string::npos)
        << out;
}
