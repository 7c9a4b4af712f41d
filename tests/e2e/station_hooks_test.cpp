// The bench's hooks as real processes: what a hook is told, a hook that fails, one that hangs past its
// limit (killed with what it started), and hooks that never hold the caller or each other back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "app/StationHooks.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

using namespace ostra;

namespace {

using namespace std::chrono_literals;
using testsim::Count;
using testsim::ReadText;
using testsim::TempDir;

constexpr auto kWaitLimit = 20s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    return testsim::WaitUntil(done, limit);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A script the hook runs (the script itself is the program: no shell of ours in between).
std::string Script(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Keeps the failures the hooks report.
struct Failures {
    std::mutex mutex;
    std::vector<app::HookFailure> seen;
    std::function<void(const app::HookFailure&)> Sink()
    {
        return [this](const app::HookFailure& f) {
            std::lock_guard<std::mutex> g(mutex);
            seen.push_back(f);
        };
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return seen.size();
    }
};

app::HookSubject Subject(const std::string& port)
{
    return {port, "3", "hub A", "failed", "no-answer", "M7", "A1B2", "bench-20261216T103245Z-42-1"};
}

TEST(StationHooks, AHookIsToldItsDeviceInItsEnvironmentAndTheRecordLineOnItsInput)
{
    TempDir dir;
    const std::string out = dir / "told with space";
    const std::string hook = Script(dir, "tell", "env | grep '^OSTRA_' | sort > \"$1\"\ncat > \"$1.in\"\n");
    std::vector<std::string> words;
    std::string why;
    ASSERT_TRUE(app::SplitCommandWords(hook + " '" + out + "'", words, why)) << why;
    Failures failures;
    {
        app::CStationHooks hooks({{}, words, app::HOOK_TIME_LIMIT_MS, failures.Sink()});
        hooks.Outcome(Subject("/dev/ttyUSB0"), R"({"port":"/dev/ttyUSB0","result":"failed"})");
    }
    EXPECT_EQ(ReadText(out), "OSTRA_FAILURE_KIND=no-answer\n"
                             "OSTRA_MODEL=M7\n"
                             "OSTRA_PLACE=hub A\n"
                             "OSTRA_PORT=/dev/ttyUSB0\n"
                             "OSTRA_POSITION=3\n"
                             "OSTRA_RECORD_ID=bench-20261216T103245Z-42-1\n"
                             "OSTRA_RESULT=failed\n"
                             "OSTRA_USB_SERIAL=A1B2\n");
    EXPECT_EQ(ReadText(out + ".in"), "{\"port\":\"/dev/ttyUSB0\",\"result\":\"failed\"}\n");
    EXPECT_EQ(failures.Count(), 0u);
}

// A semicolon or a dollar sign is a word of the command, not the shell's.
TEST(StationHooks, NoShellInterpretsTheCommand)
{
    TempDir dir;
    const std::string args = dir / "args";
    const std::string hook = Script(dir, "args", "for a in \"$@\"; do echo \"[$a]\"; done > \"" + args + "\"\n");
    std::vector<std::string> words;
    std::string why;
    ASSERT_TRUE(app::SplitCommandWords(hook + " a;b '$HOME' \"two words\"", words, why)) << why;
    {
        app::CStationHooks hooks({words, {}, app::HOOK_TIME_LIMIT_MS, nullptr});
        hooks.Started(Subject("/dev/ttyUSB0"));
    }
    EXPECT_EQ(ReadText(args), "[a;b]\n[$HOME]\n[two words]\n");
}

TEST(StationHooks, AFailingHookIsReportedWithWhatWentWrong)
{
    TempDir dir;
    const std::string fails = Script(dir, "fails", "exit 3\n");
    const std::string killed = Script(dir, "killed", "kill -9 $$\n");
    const struct {
        std::vector<std::string> words;
        std::string text;
    } cases[] = {
        {{fails}, "exit status 3"},
        {{killed}, "killed by signal 9"},
        {{dir / "no-such-program"}, "not started: No such file or directory"},
    };
    for (const auto& c : cases) {
        Failures failures;
        {
            app::CStationHooks hooks({{}, c.words, app::HOOK_TIME_LIMIT_MS, failures.Sink()});
            hooks.Outcome(Subject("/dev/ttyUSB1"), "{}");
        }
        ASSERT_EQ(failures.Count(), 1u) << c.text;
        EXPECT_EQ(failures.seen[0].text, c.text);
        EXPECT_EQ(failures.seen[0].hook, "on-outcome");
        EXPECT_EQ(failures.seen[0].port, "/dev/ttyUSB1");
        EXPECT_EQ(failures.seen[0].recordId, "bench-20261216T103245Z-42-1");
    }
}

// Past its limit a hook is killed, and so is what it started; the run says so.
TEST(StationHooks, AHookThatHangsIsKilledAtItsLimit)
{
    TempDir dir;
    const std::string pidFile = dir / "child";
    const std::string hangs = Script(dir, "hangs", "sleep 60 &\necho $! > \"" + pidFile + "\"\nwait\n");
    constexpr uint32_t LIMIT_MS = 300;
    Failures failures;
    const auto start = std::chrono::steady_clock::now();
    {
        app::CStationHooks hooks({{hangs}, {}, LIMIT_MS, failures.Sink()});
        hooks.Started(Subject("/dev/ttyUSB2"));
        ASSERT_TRUE(WaitFor([&] { return failures.Count() == 1; }));
    }
    // Well before the hook's own minute: it was killed, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(failures.seen[0].text, "killed after 0.3 s");
    EXPECT_EQ(failures.seen[0].hook, "on-start");
    const std::string child = ReadText(pidFile);
    ASSERT_FALSE(child.empty());
    // Gone, or a zombie waiting for a parent that never reaps: not running either way.
    const std::string stat = ReadText("/proc/" + std::to_string(std::stoi(child)) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

// A hook that waits holds neither the caller nor the next hook back: had Outcome waited for its
// hook, the gate would never open in time and the hook would be killed at its limit.
TEST(StationHooks, AHookThatWaitsHoldsNothingBack)
{
    TempDir dir;
    const std::string gate = dir / "gate";
    const std::string waits =
        Script(dir, "waits", "while [ ! -e \"" + gate + "\" ]; do sleep 0.05; done\ntouch \"$1.done\"\n");
    const std::string second = Script(dir, "second", "touch \"" + (dir / "second.done") + "\"\n");
    Failures failures;
    // The argument is literal: no shell turns $OSTRA_PORT into the port.
    app::CStationHooks hooks({{second}, {waits, dir / "$OSTRA_PORT"}, app::HOOK_TIME_LIMIT_MS, failures.Sink()});
    hooks.Outcome(Subject("/dev/ttyUSB0"), "{}");
    hooks.Started(Subject("/dev/ttyUSB1"));
    EXPECT_TRUE(WaitFor([&] { return Exists(dir / "second.done"); }));
    EXPECT_FALSE(Exists(dir / "$OSTRA_PORT.done"));
    std::ofstream(gate).put('\n');
    hooks.Finish();
    EXPECT_TRUE(Exists(dir / "$OSTRA_PORT.done"));
    EXPECT_EQ(failures.Count(), 0u);
}

// The station with its hooks: the outcome hook of one port waits on a gate while the next device on
// another port is updated and its hook runs; a failing start hook is reported and changes nothing.
TEST(StationHooks, TheStationRunsItsHooksAndNoPortWaitsForThem)
{
    TempDir dir;
    ::mkdir((dir / "locks").c_str(), 0755);
    ostra::sim::ContainerOptions options;
    options.uiLength = 1000;
    options.dspLength = 600;
    ASSERT_TRUE(ostra::sim::WriteImageFile(dir / "image.bin", ostra::sim::BuildContainer(options).bytes));
    const std::string gate = dir / "gate";
    Script(dir, "outcome",
           "name=$(basename \"$OSTRA_PORT\")\n"
           "{ env | grep '^OSTRA_' | sort; cat; } > \"" + dir.path() + "/$name.told\"\n"
           "[ \"$name\" = port0 ] && while [ ! -e \"" + gate + "\" ]; do sleep 0.05; done\n"
           "touch \"" + dir.path() + "/$name.done\"\n");
    Script(dir, "start", "exit 3\n");
    testsim::DevSim first({"--ui", "1", "--dsp", "1"}), second({"--ui", "1", "--dsp", "1"});
    ASSERT_EQ(::symlink(first.port().c_str(), (dir / "port0").c_str()), 0);
    const std::string cmd = "cd '" + dir.path() + "' && OSTRA_LOCK_DIR='" + (dir / "locks") + "' exec '" +
                            OSTRA_CLI_PATH + "' station image.bin --record record.jsonl --port port0 --port port1" +
                            " --on-outcome ./outcome --on-start './start' >out.txt 2>err.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return Exists(dir / "port0.told"); })) << ReadText(dir / "err.txt");
    ASSERT_EQ(::symlink(second.port().c_str(), (dir / "port1").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Exists(dir / "port1.done"); })) << ReadText(dir / "err.txt");
    EXPECT_FALSE(Exists(dir / "port0.done"));
    std::ofstream(gate).put('\n');
    EXPECT_TRUE(WaitFor([&] { return Exists(dir / "port0.done"); }));
    ::kill(pid, SIGINT);
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadText(dir / "err.txt");

    const std::string told = ReadText(dir / "port0.told");
    const std::string record = ReadText(dir / "record.jsonl");
    const std::string firstLine = record.substr(0, record.find('\n') + 1);
    EXPECT_NE(told.find("OSTRA_PORT=port0\n"), std::string::npos) << told;
    EXPECT_NE(told.find("OSTRA_RESULT=completed\n"), std::string::npos) << told;
    EXPECT_NE(told.find("OSTRA_MODEL=M7\n"), std::string::npos) << told;
    EXPECT_NE(told.find("OSTRA_FAILURE_KIND=\n"), std::string::npos) << told;
    EXPECT_EQ(told.substr(told.size() - firstLine.size()), firstLine);
    auto idOf = [](const std::string& text) {
        const size_t at = text.find("OSTRA_RECORD_ID=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_GT(idOf(told).size(), std::string("OSTRA_RECORD_ID=").size()) << told;
    EXPECT_NE(idOf(told), idOf(ReadText(dir / "port1.told")));
    // The start hook failed on both devices; both were still completed.
    const std::string err = ReadText(dir / "err.txt");
    EXPECT_NE(err.find("ostra station: port0: the on-start hook failed: exit status 3"), std::string::npos) << err;
    EXPECT_NE(err.find("ostra station: port1: the on-start hook failed: exit status 3"), std::string::npos) << err;
    EXPECT_EQ(Count(record, "\"result\":\"completed\""), 2u) << record;
}

}  // namespace
