// What ostra download and its dry run conclude: one verdict from one plan, the kind that names the
// cause, and one JSON document on standard output whatever happens.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace {

using nlohmann::json;

using CliRun = testsim::CommandRun;

CliRun Ostra(const std::string& dir, const std::string& args)
{
    return testsim::RunCommand("cd '" + dir + "' && '" OSTRA_CLI_PATH "' " + args + " 2>/dev/null");
}

// The one JSON document the run printed; discarded when there is not exactly one.
json Document(const CliRun& r)
{
    if (r.out.empty() || r.out.find('\n') != r.out.size() - 1)
        return json::value_t::discarded;
    return json::parse(r.out, nullptr, false);
}

}  // namespace

// The dry run says what the run will do: the same result, failure kind and exit status, for every
// refusal, and the kind names the cause (nothing there, a silent device, another model).
TEST(DownloadVerdict, DryRunAndRunAgree)
{
    const struct {
        const char* name;
        std::vector<std::string> device;  // empty: no device at all
        const char* options;
        const char* result;
        const char* kind;  // null: no failure
        int status;
    } cases[] = {
        {"another model", {"--model", "4"}, "", "failed", "wrong-model", 1},
        {"another model, downgrade refused too", {"--model", "4", "--ui", "900"}, "--no-downgrade", "failed",
         "wrong-model", 1},
        {"an M5 and GPS firmware", {"--model", "1"}, "", "failed", "wrong-model", 1},
        {"newer firmware, no downgrade", {"--ui", "900"}, "--no-downgrade", "refused", nullptr, 1},
        {"no device there", {}, "", "failed", "no-device", 1},
        {"a device that does not answer its model", {"--fail-query", "SWV"}, "", "failed", "no-answer", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsim::TempDir dir;
        const std::string image = testsim::SmallImage(dir);
        ASSERT_FALSE(image.empty());
        std::unique_ptr<testsim::DevSim> sim;
        std::string port = dir / "nonexistent";
        const std::string trace = dir / "trace.txt";
        if (!c.device.empty()) {
            std::vector<std::string> args = c.device;
            args.insert(args.end(), {"--trace", trace});
            sim = std::make_unique<testsim::DevSim>(args);
            port = sim->port();
        }
        for (const char* dry : {"--dry-run", ""}) {
            SCOPED_TRACE(*dry ? "dry run" : "run");
            const CliRun r =
                Ostra(dir.path(), "download '" + image + "' --json --port " + port + " " + c.options + " " + dry);
            const json doc = Document(r);
            ASSERT_FALSE(doc.is_discarded()) << r.out;
            EXPECT_EQ(r.status, c.status) << r.out;
            EXPECT_EQ(doc["result"], c.result) << r.out;
            ASSERT_TRUE(doc.contains("failure")) << r.out;
            if (c.kind) {
                EXPECT_EQ(doc["failure"]["kind"], c.kind) << r.out;
            } else {
                EXPECT_TRUE(doc["failure"].is_null()) << r.out;
            }
            if (*dry) {
                EXPECT_FALSE(doc["plan"].empty()) << r.out;
            }
        }
        // Refused before anything was written, in either run.
        for (const char* write : {"cmd UWS", "cmd DSW", "cmd FSW", "cmd VWU", "cmd DBW"})
            EXPECT_EQ(testsim::CountTrace(trace, write), 0) << write;
    }
}

// Every --json invocation prints exactly one document with a failure key, whatever the outcome.
TEST(DownloadVerdict, OneJsonDocumentOnEveryPath)
{
    testsim::TempDir dir;
    const std::string image = testsim::SmallImage(dir);
    ASSERT_FALSE(image.empty());
    std::FILE* bad = std::fopen((dir / "bad.bin").c_str(), "w");
    ASSERT_NE(bad, nullptr);
    std::fputs("not an image", bad);
    std::fclose(bad);
    ::mkdir((dir / "folder").c_str(), 0755);
    testsim::DevSim sim({"--ui", "1"});
    ASSERT_FALSE(sim.port().empty());
    const std::string port = " --port " + sim.port();
    const std::string none = " --port " + (dir / "nonexistent");
    const struct {
        std::string args;
        const char* result;
        bool failed;
    } cases[] = {
        {"download bad.bin --each --json" + port, "failed", true},
        {"download folder --each --json" + port, "failed", true},
        {"download bad.bin --json" + port, "failed", true},
        {"download image.bin --each --json" + none, "failed", true},
        {"download image.bin --each --dry-run --json" + port, "planned", false},
        {"download image.bin --dry-run --json" + port, "planned", false},
        {"download image.bin --each --json" + port, "completed", false},
        {"download --json", "error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Ostra(dir.path(), c.args);
        const json doc = Document(r);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_EQ(doc["result"], c.result) << r.out;
        ASSERT_TRUE(doc.contains("failure")) << r.out;
        EXPECT_EQ(!doc["failure"].is_null(), c.failed) << r.out;
    }
}
