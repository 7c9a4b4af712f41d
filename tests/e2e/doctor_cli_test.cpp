// ostra doctor on the machine running the tests: whatever it finds, the document's shape and the
// exit status agree with the checks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/image_support.h"

using imagetest::RunProgram;
using imagetest::RunResult;
using imagetest::TempDir;

TEST(DoctorCli, JsonChecksAndExitStatusAgree)
{
    TempDir dir;
    const RunResult r = RunProgram(dir, OSTRA_CLI_PATH, {"doctor", "--json"});
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    ASSERT_TRUE(doc["checks"].is_array());
    int problems = 0, warnings = 0;
    std::set<std::string> names;
    for (const auto& c : doc["checks"]) {
        const std::string status = c.at("status");
        EXPECT_TRUE(status == "ok" || status == "warning" || status == "problem") << c;
        EXPECT_FALSE(c.at("saw").get<std::string>().empty()) << c;
        // Only what is not ok has something to mend.
        EXPECT_EQ(c.at("mend").is_null(), status == "ok") << c;
        EXPECT_TRUE(c.at("about").is_null() || c.at("about").is_string()) << c;
        problems += status == "problem";
        warnings += status == "warning";
        names.insert(c.at("check"));
    }
    EXPECT_EQ(doc["problems"], problems);
    EXPECT_EQ(doc["warnings"], warnings);
    for (const char* always : {"ports", "rule", "modemmanager", "lock-folder"})
        EXPECT_TRUE(names.count(always)) << always << "\n" << r.out;
    EXPECT_EQ(r.status, problems ? 1 : 0) << r.out;

    // The text form: one line per check, the same statuses.
    const RunResult text = RunProgram(dir, OSTRA_CLI_PATH, {"doctor"});
    EXPECT_EQ(text.status, r.status);
    size_t lines = 0;
    for (size_t at = 0; (at = text.out.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, doc["checks"].size()) << text.out;
}
