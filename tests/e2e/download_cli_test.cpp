// ostra download, run as its own process against the simulated device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using CliResult = testsim::CommandRun;

// Runs the command line tool in dir; standard error is dropped.
CliResult RunCli(const std::string& dir, const std::string& args)
{
    return testsim::RunCommand("cd '" + dir + "' && '" OSTRA_CLI_PATH "' download " + args + " 2>/dev/null");
}

std::string WrittenImage(const testsim::TempDir& dir)
{
    std::string path = testsim::SmallImage(dir);
    EXPECT_FALSE(path.empty());
    return path;
}

const char* const kOld = "--ui 1 --dsp 1 --gps 1 --sound 1 --db 20000101";

std::vector<std::string> Split(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t sp = s.find(' ', at);
        if (sp == std::string::npos)
            sp = s.size();
        if (sp > at)
            out.push_back(s.substr(at, sp - at));
        at = sp + 1;
    }
    return out;
}

}  // namespace

TEST(DownloadCli, BadUsage)
{
    testsim::TempDir dir;
    for (const char* args : {"", "--json", "image.bin --port", "image.bin --speed 9", "a.bin b.bin"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(RunCli(dir.path(), args).status, 2);
    }
}

TEST(DownloadCli, JsonReportsTheOutcome)
{
    const std::string allSent = R"("sent":["UI","DSP","GPS","Sound data","GPS DB"])";
    struct Case {
        const char* name;
        std::string device;
        const char* options;
        int status;
        std::string result;
        std::string message;
        std::string sent;
        std::string failure;  // the whole "failure" value up to its text, or null
    } cases[] = {
        {"all differ", kOld, "", 0, R"("result":"completed")", R"("message":"Download completed!")", allSent,
         R"("failure":null})"},
        {"equal, recovery", "--ui 7 --dsp 42 --gps 123 --sound 17 --db 20160101", "--recovery", 0,
         R"("result":"completed")", R"("message":"Download completed!")", allSent, R"("failure":null})"},
        {"equal", "--ui 7 --dsp 42 --gps 123 --sound 17 --db 20160101", "", 0, R"("result":"completed")",
         R"("message":"Download completed!")", R"("sent":[])", R"("failure":null})"},
        {"refused", std::string(kOld) + " --wrong-word UWS", "", 1, R"("result":"failed")",
         R"("message":" D O W N L O A D  F A I L E D ! ! ! \r\n\r\n P l e a s e)", R"("sent":[])",
         R"("failure":{"component":"UI","packet":null,"kind":"wrong-answer","text":"wrong answer 'REX' to UWS"})"},
        {"silent after a packet", std::string(kOld) + " --silent-after 1", "", 1, R"("result":"failed")",
         R"("message":" D O W N L O A D)", R"("sent":[])",
         R"("failure":{"component":"UI","packet":1,"kind":"no-answer","text":"no answer to )"},
        {"END of DSP refused", std::string(kOld) + " --end-nak DSW", "", 0, R"("result":"completed")",
         R"("message":"Download completed!")", allSent, R"("failure":null})"},
        {"END of the database refused", std::string(kOld) + " --end-nak DBW", "", 1, R"("result":"failed")",
         R"("message":" D O W N L O A D)", allSent,
         R"("failure":{"component":"GPS DB","packet":null,"kind":"wrong-answer","text":"answer 21 to END"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsim::TempDir dir;
        std::string image = WrittenImage(dir);
        testsim::DevSim sim(Split(c.device));
        ASSERT_FALSE(sim.port().empty());
        CliResult r = RunCli(dir.path(), "'" + image + "' --json --port " + sim.port() + " " + c.options);
        EXPECT_EQ(r.status, c.status);
        // Standard output holds the one object and nothing else.
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.front(), '{');
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.sent), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"seconds\":"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
    }
}

// Not on a terminal: a line per component, a line per tenth, and the message text.
TEST(DownloadCli, PlainProgressLines)
{
    testsim::TempDir dir;
    std::string image = WrittenImage(dir);
    testsim::DevSim sim(Split(kOld));
    ASSERT_FALSE(sim.port().empty());
    CliResult r = RunCli(dir.path(), "'" + image + "' --port " + sim.port());
    EXPECT_EQ(r.status, 0);
    for (const char* line : {"UI\n", "DSP\n", "GPS\n", "Sound data\n", "GPS DB\n", "  GPS DB 100%\n",
                             "Download completed!\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
    // Each tenth of one range is printed once.
    size_t first = r.out.find("  GPS DB 50%\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  GPS DB 50%\n", first + 1), std::string::npos);
    EXPECT_EQ(r.out.find("\x1b["), std::string::npos);
}

// --log writes the transfer log into the working directory; without it (and without a settings file)
// nothing is written.
TEST(DownloadCli, LogSwitch)
{
    for (bool log : {true, false}) {
        SCOPED_TRACE(log);
        testsim::TempDir dir;
        std::string image = WrittenImage(dir);
        testsim::DevSim sim(Split(kOld));
        ASSERT_FALSE(sim.port().empty());
        CliResult r = RunCli(dir.path(), "'" + image + "' --port " + sim.port() + (log ? " --log" : ""));
        EXPECT_EQ(r.status, 0);
        std::string logPath = dir / "test_log.txt";
        EXPECT_EQ(::access(logPath.c_str(), F_OK) == 0, log);
        if (log) {
            auto bytes = testsim::ReadFileBytes(logPath);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "--- Start DB writing...\r\n");
        }
    }
}
