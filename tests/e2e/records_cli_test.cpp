// ostra records, run as its own process on record files as the station writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/image_support.h"
#include "tests/record_fixture.h"

using imagetest::RunProgram;
using imagetest::RunResult;
using imagetest::TempDir;
using recordtest::Device;

namespace {

RunResult Records(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "records");
    return RunProgram(dir, OSTRA_CLI_PATH, args, dir.path());
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A morning at two sockets and a port off USB; the station died writing its last line.
std::string Morning()
{
    return recordtest::Lines({
               {"2026-12-16T08:00:00Z", "1-1.3", "Socket 3", "completed", download::FailureKind::None, "A1", 60},
               {"2026-12-16T08:20:00Z", "1-1.3", "Socket 3", "failed", download::FailureKind::NoAnswer, "A2", 10},
               {"2026-12-16T08:40:00Z", "1-1.4", "", "failed", download::FailureKind::NoAnswer, "A3", 10},
               {"2026-12-16T08:59:00Z", "", "", "up-to-date", download::FailureKind::None, "", 5, "/dev/pts/7"},
           }) +
           recordtest::Line({"2026-12-16T09:10:00Z", "1-1.4", "", "completed"}).substr(0, 60);
}

// RFC 4180: fields split at commas, quoted ones with their quotes doubled, records ending in CRLF.
// False for anything else (a bare line end, a stray quote).
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>& rows)
{
    rows.clear();
    std::vector<std::string> row;
    std::string field;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return false;
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"')
                    field += text[i++];
                else if (text[i] == '"')
                    break;
                else
                    field += text[i];
            }
            ++i;
        } else {
            for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                if (text[i] == '"')
                    return false;
                field += text[i];
            }
        }
        row.push_back(field);
        field.clear();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (text.compare(i, 2, "\r\n") != 0)
            return false;
        i += 2;
        rows.push_back(row);
        row.clear();
    }
    return true;
}

}  // namespace

TEST(RecordsCli, HelpAndUsageErrors)
{
    TempDir dir;
    Write(dir / "r.jsonl", Morning());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "usage: ostra records SOURCE", ""},
        {{}, 2, "", "ostra records: no record given"},
        {{"--json"},
         2,
         "{\"result\":\"error\",\"message\":\"no record given\",\"failure\":null}\n",
         "usage: ostra records"},
        {{"r.jsonl", "s.jsonl"}, 2, "", "one record at a time"},
        {{"r.jsonl", "--each"}, 2, "", "unknown option '--each'"},
        {{"r.jsonl", "--since"}, 2, "", "--since needs a value"},
        {{"r.jsonl", "--since", "yesterday"}, 2, "", "--since 'yesterday': not a time (2026-12-16T10:32:45Z"},
        {{"r.jsonl", "--until", "2026-12-16T25:00Z"}, 2, "", "--until '2026-12-16T25:00Z': not a time"},
        {{"r.jsonl", "--since", "2026-12-16", "--since", "2026-12-17"}, 2, "", "only one --since"},
        {{"r.jsonl", "--since", "2026-12-17", "--until", "2026-12-16"}, 2, "", "--since is after --until"},
        {{"r.jsonl", "--result", "done"},
         2,
         "",
         "--result 'done': not a result; one of completed, up-to-date, refused, failed"},
        {{"r.jsonl", "--csv", "--json"}, 2, "\"result\":\"error\"", "--csv or --json, not both"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult r = Records(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST(RecordsCli, ASourceThatCannotBeReadFailsWithItsReasonAndNoPassword)
{
    TempDir dir;
    Write(dir / "junk.txt", "not\na record\n");
    struct Case {
        std::string source;
        const char* err;
    } cases[] = {
        {"absent.jsonl", "ostra records: absent.jsonl: No such file or directory\n"},
        {dir.path(), ": not a regular file\n"},
        {"junk.txt", "ostra records: junk.txt: no line of it is a record line\n"},
        {"postgresql://line:s3cret@/bench?host=/nonexistent-ostra-socket",
         "ostra records: the database: connection to server on socket \"/nonexistent-ostra-socket/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        for (const bool json : {false, true}) {
            const RunResult r = Records(dir, json ? std::vector<std::string>{c.source, "--json"}
                                                  : std::vector<std::string>{c.source});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.out << r.err;
            if (json)
                EXPECT_EQ(r.out.rfind("{\"result\":\"error\",\"message\":", 0), 0u) << r.out;
            else
                EXPECT_EQ(r.out, "");
        }
    }
}

TEST(RecordsCli, ListsTheOutcomesAndWhatTheyAddUpTo)
{
    TempDir dir;
    Write(dir / "r.jsonl", Morning());
    const RunResult r = Records(dir, {"r.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ostra records: r.jsonl: line 5 passed by: cut short: the file ends inside it\n"
                     "ostra records: r.jsonl: 1 of 5 lines passed by\n");
    for (const char* line : {
             "TIME                  POSITION          PORT          MODEL  RESULT      SENT          FAILURE\n",
             "2026-12-16T08:00:00Z  Socket 3 (1-1.3)  /dev/ttyUSB0  M7     completed   UI 7, DSP 42\n",
             "2026-12-16T08:20:00Z  Socket 3 (1-1.3)  /dev/ttyUSB0  M7     failed      -             "
             "no-answer in UI at packet 3: no answer\n",
             "2026-12-16T08:59:00Z  -                 /dev/pts/7    M7     up-to-date  -\n",
             "\n4 outcomes from 2026-12-16T08:00:00Z to 2026-12-16T08:59:00Z\n",
             "  completed 1, up-to-date 1, refused 0, failed 2\n",
             "  4.0 devices per hour (4 in 1.00 hours)\n",
             "Failures by kind:\n  no-answer  2\n",
             "Failures by position:\n  Socket 3 (1-1.3)  1 of 2\n  1-1.4             1 of 1\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    const RunResult picked = Records(dir, {"r.jsonl", "--json", "--position", "1-1.*", "--result", "failed",
                                           "--since", "2026-12-16T09:30+01:00", "--usb", "A3", "--usb", "A2"});
    ASSERT_EQ(picked.status, 0) << picked.err;
    const nlohmann::json doc = nlohmann::json::parse(picked.out);
    ASSERT_EQ(doc["outcomes"].size(), 1u) << picked.out;
    EXPECT_EQ(doc["outcomes"][0]["time"], "2026-12-16T08:40:00Z");
    EXPECT_EQ(doc["outcomes"][0]["usb"]["serial"], "A3");
    const nlohmann::json& s = doc["summary"];
    EXPECT_EQ(s["outcomes"], 1);
    EXPECT_EQ(s["results"]["failed"], 1);
    EXPECT_EQ(s["failuresByKind"], nlohmann::json::parse(R"([{"kind": "no-answer", "failed": 1}])"));
    EXPECT_EQ(s["failuresByPosition"][0]["position"], "1-1.4");
    EXPECT_EQ(s["skippedLines"], 1);

    const RunResult none = Records(dir, {"r.jsonl", "--until", "2026-12-15"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "No outcomes.\n");
}

// A spreadsheet gets every field back as it was; a terminal never gets a device's control characters.
TEST(RecordsCli, CsvKeepsEveryTextAndTheTableOnlyPrintableOnes)
{
    TempDir dir;
    const std::string place = "Bench \"A\", left";
    const std::string text = "no answer,\r\nthen \x1b[2J quiet";
    Write(dir / "r.jsonl", recordtest::Lines({
                               {"2026-12-16T08:00:00Z", "1-1.3", place, "failed", download::FailureKind::NoAnswer, "A1",
                                60, "/dev/ttyUSB0", text},
                               {"2026-12-16T08:10:00Z", "1-1.4", "", "completed"},
                           }));
    const RunResult csv = Records(dir, {"r.jsonl", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(ParseCsv(csv.out, rows)) << csv.out;
    ASSERT_EQ(rows.size(), 3u) << "a header and one row per outcome, no summary";
    const std::vector<std::string>& header = rows[0];
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return size_t(at - header.begin());
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.size(), header.size());
    EXPECT_EQ(rows[1][column("place")], place);
    EXPECT_EQ(rows[1][column("failure.text")], text);
    EXPECT_EQ(rows[1][column("failure.kind")], "no-answer");
    EXPECT_EQ(rows[1][column("failure.packet")], "3");
    EXPECT_EQ(rows[1][column("usb.serial")], "A1");
    EXPECT_EQ(rows[2][column("sent")], "UI, DSP");
    EXPECT_EQ(rows[2][column("after.dsp")], "42");
    EXPECT_EQ(rows[2][column("after.gps")], "");
    EXPECT_EQ(rows[2][column("image.sha256")], std::string(64, 'a'));

    const RunResult table = Records(dir, {"r.jsonl"});
    ASSERT_EQ(table.status, 0);
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(table.out.find('\r'), std::string::npos);
    EXPECT_NE(table.out.find("no-answer in UI at packet 3: no answer,  then ?[2J quiet\n"), std::string::npos)
        << table.out;
}
