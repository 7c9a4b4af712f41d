// The command line as a user meets it: help, options, usage errors, diagnostics, the dry run, the
// downgrade guard, the trace and the watch lines.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/image_support.h"
#include "tests/SimFixture.h"

using imagetest::RunProgram;
using imagetest::RunResult;
using imagetest::TempDir;

namespace {

// Each version is below that of the test image (UI 7, DSP 42, GPS 123, sound 17, database
// 20160101), so a download to this device has every component to send and no downgrade to warn of.
const std::vector<std::string> kOld = {"--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20000101"};

// A simulated device with an image to send and a store directory that shows whether anything was
// written. The member order matters: image and store are built from dir, and since members are
// destroyed in reverse, the simulator goes before the directory it uses.
struct DeviceBench {
    TempDir dir;
    std::string image = testsim::SmallImage(dir);
    std::string store = dir / "store";
    std::unique_ptr<testsim::DevSim> sim;
    explicit DeviceBench(std::vector<std::string> device = kOld)
    {
        // The ASSERT_ macros return from the function and can't be used in a constructor, so a
        // missing image is only recorded here and the test goes on.
        EXPECT_FALSE(image.empty());
        device.insert(device.end(), {"--store", store});
        sim = std::make_unique<testsim::DevSim>(device);
    }
    // The port is appended last, so args must not end with an option that still needs a value, nor
    // contain "--", after which --port would be taken as an argument.
    RunResult Ostra(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--port", sim->port()});
        return RunProgram(dir, OSTRA_CLI_PATH, args, dir.path());
    }
    // A store that was never created counts as empty. The existence check has to come first,
    // because is_empty throws for a missing path.
    bool StoreEmpty() const { return !std::filesystem::exists(store) || std::filesystem::is_empty(store); }
};

}  // namespace

// An empty expected text is found in any output, so "" in the table means that stream isn't
// checked. With --json a usage error appears twice: as an object on standard output and as plain
// text on standard error.
TEST(CliUsage, HelpOptionsAndUsageErrors)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // in standard output
        const char* err;  // in standard error
    } cases[] = {
        {{"--help"}, 0, "Commands:", ""},
        {{"--version"}, 0, "ostra ", ""},
        {{"info", "--help"}, 0, "usage: ostra info IMAGE", ""},
        {{"versions", "--help"}, 0, "OSTRA_PORTS", ""},
        {{"watch", "-h"}, 0, "Ctrl-C", ""},
        {{"download", "--help"}, 0, "--recovery", ""},
        {{"download", "--help"}, 0, "Exit status", ""},
        {{"ports", "--help"}, 0, "usage: ostra ports", ""},
        {{"station", "--help"}, 0, "usage: ostra station IMAGE", ""},
        {{"--help"}, 0, "station IMAGE", ""},
        {{"station", "--json"},
         2,
         "{\"result\":\"error\",\"message\":\"no image given\",\"failure\":null}\n",
         "no image given"},
        {{"station", "a.bin", "--record"}, 2, "", "--record needs a value"},
        {{"station", "a.bin", "--each"}, 2, "", "unknown option '--each'"},
        {{"download", "image.bin", "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"versions", "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"watch", "--speed", "9"}, 2, "", "unknown option '--speed'"},
        {{"ports", "now"}, 2, "", "unexpected argument 'now'"},
        {{"doctor", "--help"}, 0, "usage: ostra doctor [--json]", ""},
        {{"doctor", "--json", "--bogus"}, 2, "\"result\":\"error\"", "unknown option '--bogus'"},
        {{"versions", "--port"}, 2, "", "--port needs a value"},
        {{"download", "--json"},
         2,
         "{\"result\":\"error\",\"message\":\"no image given\",\"failure\":null}\n",
         "no image given"},
        {{"download", "a.bin", "b.bin"}, 2, "", "only one image"},
        {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
        // "--" ends the options: what follows is the image, however it is named.
        {{"info", "--", "--json"}, 2, "", "cannot open '--json'"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // Adds the command line to any failure message in this iteration, since the checks below
        // don't say which case they belong to.
        SCOPED_TRACE(joined);
        const RunResult r = RunProgram(dir, OSTRA_CLI_PATH, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(CliUsage, NoDeviceIsSaidWithThePortsTried)
{
    TempDir dir;
    // A name inside the fresh directory can't belong to a real port. The command itself is valid,
    // so the status is 1, not the 2 of a usage error.
    const std::string absent = dir / "ttyGone";
    const RunResult v = RunProgram(dir, OSTRA_CLI_PATH, {"versions", "--json", "--port", absent});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("\"connected\": false"), std::string::npos) << v.out;
    // Two messages are expected: why this port failed, then the summary naming the ports tried.
    EXPECT_NE(v.err.find(absent + ": cannot be opened"), std::string::npos) << v.err;
    EXPECT_NE(v.err.find("no device answered on " + absent), std::string::npos) << v.err;
}

// --position picks ports by their socket: a pattern no port matches is said as such and nothing is
// scanned; ports named with --port are scanned besides.
TEST(CliUsage, PositionSelectsPorts)
{
    TempDir dir;
    // Neither path exists. They differ so that the error output shows which of the two was tried.
    const std::string listed = dir / "ttyListed", named = dir / "ttyNamed";
    const std::string ports = "OSTRA_PORTS=" + listed;
    // Going through env sets OSTRA_PORTS for this one child and leaves the environment of the test
    // process alone.
    const RunResult v =
        RunProgram(dir, "/usr/bin/env", {ports, OSTRA_CLI_PATH, "versions", "--json", "--position", "1-*"});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("no serial port at position 1-*"), std::string::npos) << v.out;
    EXPECT_NE(v.err.find("ostra versions: no serial port at position 1-*"), std::string::npos) << v.err;
    EXPECT_EQ(v.err.find(listed), std::string::npos) << "a port off USB is never scanned: " << v.err;
    // The pattern still matches nothing, but the named port gives the scan something to try, so
    // the failure is now that no device answered.
    const RunResult w =
        RunProgram(dir, "/usr/bin/env", {ports, OSTRA_CLI_PATH, "versions", "--position", "1-*", "--port", named});
    EXPECT_EQ(w.status, 1);
    EXPECT_NE(w.err.find("no device answered on " + named), std::string::npos) << w.err;
    EXPECT_EQ(w.err.find(listed), std::string::npos) << w.err;
}

// The dry run reads the device and says what would go, writing nothing.
TEST(CliUsage, DryRunPlansWithoutWriting)
{
    DeviceBench b;
    const RunResult r = b.Ostra({"download", "image.bin", "--dry-run", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"result\":\"planned\",\"port\":\"" + b.sim->port() + "\",\"plan\":[", 0), 0u) << r.out;
    // Versions are strings in the plan, on both sides. The device was started with database
    // 20000101, yet its version is expected as 000000.
    for (const char* item : {R"({"component":"UI","image":"7","device":"1","send":true})",
                             R"({"component":"DSP","image":"42","device":"1","send":true})",
                             R"({"component":"Sound data","image":"17","device":"1","send":true})",
                             R"({"component":"GPS DB","image":"20160101","device":"000000","send":true})"})
        EXPECT_NE(r.out.find(item), std::string::npos) << item << "\n" << r.out;
    EXPECT_TRUE(b.StoreEmpty());
    EXPECT_NE(r.err.find("device M7 on " + b.sim->port()), std::string::npos) << r.err;

    // The same plan as a table; the column spacing is part of the expected text.
    const RunResult text = b.Ostra({"download", "image.bin", "--dry-run"});
    EXPECT_NE(text.out.find("GPS         123        1          send"), std::string::npos) << text.out;
    EXPECT_TRUE(b.StoreEmpty());
}

// A component older than the device's is warned of; --no-downgrade refuses the run.
TEST(CliUsage, DowngradeIsWarnedAndCanBeRefused)
{
    // Only the UI is newer than the image's, 9 against 7; the other components would be upgrades.
    DeviceBench b({"--ui", "9", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20000101"});
    const RunResult refused = b.Ostra({"download", "image.bin", "--no-downgrade", "--json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.rfind("{\"result\":\"refused\",", 0), 0u) << refused.out;
    EXPECT_NE(refused.err.find("warning: UI would go from version 9 to the older 7"), std::string::npos)
        << refused.err;
    // One downgrade refuses the whole run: the components that would be upgrades aren't written
    // either.
    EXPECT_TRUE(b.StoreEmpty());

    // Without the option the warning remains but the download goes ahead. This has to follow the
    // refused run, because it changes the versions the device reports.
    const RunResult done = b.Ostra({"download", "image.bin"});
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_NE(done.err.find("warning: UI would go"), std::string::npos);
    // The UI now stands at the image's 7, so a third run finds nothing to send, which also shows
    // that the downgrade really took place.
    const RunResult again = b.Ostra({"download", "image.bin"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("already up to date"), std::string::npos) << again.err;
}

// Each block has its own bench, so the first simulator is gone before the second starts.
TEST(CliUsage, FailuresAreExplained)
{
    {
        std::vector<std::string> faulty = kOld;
        // The device falls silent early in the download, so the error has to name the component,
        // the packet and the fact that no answer came.
        faulty.insert(faulty.end(), {"--silent-after", "1"});
        DeviceBench b(faulty);
        const RunResult r = b.Ostra({"download", "image.bin"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("failed in UI at packet 1: no answer to "), std::string::npos) << r.err;
    }
    {
        // A missing image gives status 1 here, while the info command gives 2 for one. The JSON
        // carries the short message, and standard error adds the file name and the system's
        // reason.
        DeviceBench b;
        const RunResult r = b.Ostra({"download", "absent.bin", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("\"message\":\"File open failed!\""), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("absent.bin: No such file or directory"), std::string::npos) << r.err;
    }
}

TEST(CliUsage, VerboseTracesEveryExchange)
{
    DeviceBench b;
    // The run without -v comes first to show that the trace is absent by default.
    const RunResult quiet = b.Ostra({"versions"});
    EXPECT_EQ(quiet.err.find("open at"), std::string::npos) << "no trace without -v";
    const RunResult v = b.Ostra({"versions", "-v"});
    EXPECT_EQ(v.status, 0);
    const std::string port = b.sim->port();
    // Each fragment is searched for separately, so their order isn't checked. They cover opening
    // at 4800, the wake-up, the change to 115200 and the packets exchanged.
    for (const std::string& line : std::vector<std::string>{
             port + " open at 4800", port + " scan: announced itself", port + " > wake-up", port + " open at 115200",
             port + " > \"SYN\"", port + " < \"DAT\" after ", port + " > ACK", port + " > \"END\""})
        EXPECT_NE(v.err.find(line), std::string::npos) << line << "\n" << v.err;
    // A second v adds the bytes themselves, on an indented line of their own: S, Y and N are 53,
    // 59 and 4E in ASCII.
    const RunResult vv = b.Ostra({"versions", "-vv"});
    EXPECT_NE(vv.err.find("\n        53 59 4E\n"), std::string::npos) << "hex of SYN";
}

// Every watch line: a timestamp, the port, then what the window would show.
TEST(CliUsage, WatchLinesCarryTimeAndPort)
{
    DeviceBench b;
    const std::string out = b.dir / "watch.out";
    // exec makes the shell turn into the program, so the pid from fork is the program's own and
    // SIGINT reaches it directly, not a shell in between.
    const std::string cmd = "exec '" OSTRA_CLI_PATH "' watch --port " + b.sim->port() + " >" + out + " 2>/dev/null";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child only replaces itself. If that fails, _exit ends it at once, without running the
    // exit handlers and buffer flushes inherited from the test process.
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The signal must wait until the line is in the file, or the program could be stopped before
    // it has found the device. A time-out is only recorded, so the child is still stopped and
    // reaped.
    EXPECT_TRUE(testsim::WaitUntil([&] { return imagetest::ReadText(out).find("Connected!") != std::string::npos; }));
    ::kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    // Ctrl-C is the normal way to end watching: the program has to catch the signal and exit with
    // 0, not be killed by it.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + b.sim->port() +
                          R"( Connected!  M7  001\.001\.001,---\n)");
    // A search rather than a full match, since other lines may surround this one. Version 1 is
    // padded to 001 in all three places, and the database shows as dashes.
    EXPECT_TRUE(std::regex_search(imagetest::ReadText(out), line)) << imagetest::ReadText(out);
}
