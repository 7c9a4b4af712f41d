// A station's record read back: what a real file holds after crashes and hands, the times a user
// types, the outcomes picked, and what they add up to.
#include "app/Records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/SimFixture.h"
#include "tests/record_fixture.h"

using namespace ostra;

namespace {

using nlohmann::json;
using recordtest::Device;
using recordtest::Line;

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const std::string A = Line({"2026-12-16T10:00:00Z", "1-1.3", "", "completed"});
const std::string B = Line({"2026-12-16T10:05:00Z", "1-1.4", "", "failed", download::FailureKind::NoAnswer});

}  // namespace

TEST(RecordFile, WhatARealFileHoldsIsReadOrPassedByWithItsLine)
{
    testsim::TempDir dir;
    struct Skip {
        uint64_t line;
        const char* why;
    };
    struct Case {
        const char* name;
        std::string text;
        size_t outcomes;
        std::vector<Skip> skips;
        app::RecordFileLimits limits = {};
    } cases[] = {
        {"empty", "", 0, {}},
        {"whole lines", A + "\n" + B + "\n", 2, {}},
        {"the last line has no line end", A + "\n" + B, 2, {}},
        {"torn by a crash at the end", A + "\n" + B.substr(0, 40), 1, {{2, "cut short: the file ends inside it"}}},
        // The station starts its next line on a line of its own after a torn one.
        {"torn in the middle", A.substr(0, 50) + "\n" + B + "\n", 1, {{1, "cut short"}}},
        {"blank and CRLF lines", "\n" + A + "\r\n  \r\n" + B + "\r\n", 2, {}},
        {"not JSON", "hello\n" + A + "\n", 1, {{1, "not JSON"}}},
        {"not UTF-8", "{\"time\":\"2026-12-16T10:00:00Z\",\"result\":\"failed\",\"model\":\"\xff\"}\n" + A + "\n", 1,
         {{1, "not JSON"}}},
        {"a number out of range", R"({"time":"2026-12-16T10:00:00Z","result":"failed","seconds":1e999})" "\n" + A,
         1, {{1, "not JSON"}}},
        {"not objects", "[1,2]\nnull\n\"text\"\n" + A + "\n", 1,
         {{1, "not a JSON object"}, {2, "not a JSON object"}, {3, "not a JSON object"}}},
        {"fields missing or of the wrong type",
         R"({"result":"failed"})" "\n" R"({"time":5,"result":"failed"})" "\n"
         R"({"time":"2026-02-30T10:00:00Z","result":"failed"})" "\n" R"({"time":"2026-12-16T10:00:00Z"})" "\n"
         R"({"time":"2026-12-16T10:00:00Z","result":7})" "\n" + A + "\n",
         1,
         {{1, "no \"time\""}, {2, "\"time\" is not a time"}, {3, "\"time\" is not a time"}, {4, "no \"result\""},
          {5, "\"result\" is not a word"}}},
        {"other fields of any type are kept",
         R"({"time":"2026-12-16T10:00:00Z","result":"failed","usb":5,"position":[],"seconds":"x","failure":"no"})" "\n",
         1, {}},
        {"nested deeper than a record", std::string(100000, '[') + "\n" + A + "\n", 1,
         {{1, "nested deeper than a record line"}}},
        {"a line past the limit", A + "\n" + std::string(2000, 'x') + "\n" + B + "\n" + std::string(3000, 'y'), 2,
         {{2, "longer than 1024 bytes"}, {4, "longer than 1024 bytes"}}, {1024, app::RECORD_MAX_OUTCOMES}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(dir / "record.jsonl", c.text);
        app::CRecordFileReader reader(dir / "record.jsonl", {}, c.limits);
        std::vector<json> outcomes;
        std::string why;
        ASSERT_TRUE(reader.ReadAll(outcomes, why)) << why;
        EXPECT_EQ(outcomes.size(), c.outcomes);
        const app::RecordFileReport& report = reader.Report();
        EXPECT_EQ(report.skipped, c.skips.size());
        ASSERT_EQ(report.firstSkips.size(), c.skips.size());
        for (size_t i = 0; i < c.skips.size(); ++i) {
            EXPECT_EQ(report.firstSkips[i].line, c.skips[i].line);
            EXPECT_EQ(report.firstSkips[i].why, c.skips[i].why);
        }
    }
}

TEST(RecordFile, AFileThatIsNoRecordIsRefusedWithItsReason)
{
    testsim::TempDir dir;
    Write(dir / "image.bin", std::string("\x7f" "ELF\0\0\n\x01\x02", 9) + std::string(3000000, 'z'));
    Write(dir / "notes.txt", "line one\nline two\n");
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {dir / "absent.jsonl", ": No such file or directory"},
        {dir.path(), ": not a regular file"},
        {dir / "image.bin", ": no line of it is a record line"},
        {dir / "notes.txt", ": no line of it is a record line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        app::CRecordFileReader reader(c.path);
        std::vector<json> outcomes;
        std::string why;
        EXPECT_FALSE(reader.ReadAll(outcomes, why));
        EXPECT_EQ(why, c.path + c.why);
    }
}

// Many lines, across the reader's chunks; the outcomes held are bounded, and a filter applied while
// reading holds only those asked for.
TEST(RecordFile, AHugeFileIsReadLineByLineAndTheOutcomesHeldAreBounded)
{
    testsim::TempDir dir;
    constexpr int LINES = 3000;  // some 800 KB: many read chunks, lines split across them
    std::string text;
    for (int i = 0; i < LINES; ++i)
        text += Line({app::FormatRecordTime(1797400000 + i), "1-1." + std::to_string(i % 4), "", "completed"}) + "\n";
    Write(dir / "record.jsonl", text);

    app::CRecordFileReader all(dir / "record.jsonl");
    std::vector<json> outcomes;
    std::string why;
    ASSERT_TRUE(all.ReadAll(outcomes, why)) << why;
    ASSERT_EQ(outcomes.size(), size_t(LINES));
    EXPECT_EQ(all.Report().skipped, 0u);
    EXPECT_EQ(outcomes.back()["time"], app::FormatRecordTime(1797400000 + LINES - 1));

    app::CRecordFileReader bounded(dir / "record.jsonl", {}, {app::RECORD_MAX_LINE_BYTES, LINES / 2});
    EXPECT_FALSE(bounded.ReadAll(outcomes, why));
    EXPECT_EQ(why, dir / "record.jsonl: more than 1500 outcomes to show at once; ask for fewer (--since, --until)");

    const auto atOne = [](const json& o) { return app::RecordText(o, "position") == "1-1.1"; };
    app::CRecordFileReader filtered(dir / "record.jsonl", atOne, {app::RECORD_MAX_LINE_BYTES, LINES / 2});
    ASSERT_TRUE(filtered.ReadAll(outcomes, why)) << why;
    EXPECT_EQ(outcomes.size(), size_t(LINES / 4));
}

TEST(RecordFile, OnlyTheFirstSkipsAreNamedButAllAreCounted)
{
    testsim::TempDir dir;
    std::string text = A + "\n";
    for (int i = 0; i < 7; ++i)
        text += "junk\n";
    Write(dir / "record.jsonl", text);
    app::CRecordFileReader reader(dir / "record.jsonl");
    std::vector<json> outcomes;
    std::string why;
    ASSERT_TRUE(reader.ReadAll(outcomes, why));
    EXPECT_EQ(reader.Report().lines, 8u);
    EXPECT_EQ(reader.Report().skipped, 7u);
    ASSERT_EQ(reader.Report().firstSkips.size(), app::RECORD_SKIPS_NAMED);
    EXPECT_EQ(reader.Report().firstSkips.back().line, 1 + app::RECORD_SKIPS_NAMED);
}

TEST(RecordTimes, TheFormsOfIso8601AreReadAsUtcAndOthersRefused)
{
    struct Case {
        const char* text;
        const char* utc;  // null: not a time
        bool dateOnly = false;
        bool fraction = false;
    } cases[] = {
        {"2026-12-16T10:32:45Z", "2026-12-16T10:32:45Z"},
        {"2026-12-16 10:32:45", "2026-12-16T10:32:45Z"},
        {"2026-12-16t10:32:45z", "2026-12-16T10:32:45Z"},
        {"2026-12-16T10:32Z", "2026-12-16T10:32:00Z"},
        {"2026-12-16T12:32:45+02:00", "2026-12-16T10:32:45Z"},
        {"2026-12-16T05:32:45-0500", "2026-12-16T10:32:45Z"},
        {"2026-12-17T00:30+01", "2026-12-16T23:30:00Z"},
        {"2026-12-16T10:32:45.250Z", "2026-12-16T10:32:45Z", false, true},
        {"2026-12-16T10:32:45,000Z", "2026-12-16T10:32:45Z"},
        {"2026-12-16", "2026-12-16T00:00:00Z", true},
        {"2024-02-29", "2024-02-29T00:00:00Z", true},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
        {"2026-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-16T24:00:00Z", nullptr},
        {"2026-12-16T10:60Z", nullptr},
        {"2026-12-16T10:32:61Z", nullptr},
        {"2026-12-16T10:32:45+2", nullptr},
        {"2026-12-16T10:32:45+24:00", nullptr},
        {"2026-12-16T10:32:45.Z", nullptr},
        {"2026-12-16T10:32:45Zjunk", nullptr},
        {"2026-12-16Z", nullptr},
        {"2026-12-16T10", nullptr},
        {"26-12-16", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<app::RecordTime> t = app::ParseRecordTime(c.text);
        ASSERT_EQ(t.has_value(), c.utc != nullptr);
        if (!t)
            continue;
        EXPECT_EQ(app::FormatRecordTime(t->seconds), c.utc);
        EXPECT_EQ(t->dateOnly, c.dateOnly);
        EXPECT_EQ(t->fraction, c.fraction);
    }
}

namespace {

// A morning at a bench: three positions, one off USB, a renamed socket.
std::vector<json> Morning()
{
    const std::vector<Device> devices = {
        {"2026-12-16T08:00:00Z", "1-1.3", "Socket 3", "completed", download::FailureKind::None, "A1", 60},
        {"2026-12-16T08:10:00Z", "1-1.3", "Socket 3", "failed", download::FailureKind::NoAnswer, "A2", 10},
        {"2026-12-16T08:20:00Z", "1-1.4", "", "failed", download::FailureKind::DeviceGone, "A3", 20},
        {"2026-12-16T08:30:00Z", "", "", "failed", download::FailureKind::NoAnswer, "", 5, "/dev/pts/7"},
        {"2026-12-16T08:40:00Z", "1-1.3", "Left socket", "failed", download::FailureKind::NoAnswer, "A1", 30},
        {"2026-12-16T08:50:00Z", "1-1.4", "", "up-to-date", download::FailureKind::None, "A4", 5},
        {"2026-12-16T08:59:00Z", "1-1.5", "", "refused", download::FailureKind::None, "A5", 5},
    };
    std::vector<json> outcomes;
    for (const Device& d : devices)
        outcomes.push_back(json::parse(Line(d)));
    return outcomes;
}

std::vector<std::string> Times(const std::vector<json>& outcomes)
{
    std::vector<std::string> times;
    for (const json& o : outcomes)
        times.push_back(app::RecordText(o, "time").substr(11, 5));
    return times;
}

class ListReader : public app::IRecordReader {
public:
    explicit ListReader(std::vector<json> outcomes) : m_outcomes(std::move(outcomes)) {}
    bool ReadAll(std::vector<json>& outcomes, std::string&) override
    {
        outcomes = m_outcomes;
        return true;
    }

private:
    std::vector<json> m_outcomes;
};

}  // namespace

TEST(RecordFilter, PicksByTimeSerialPositionAndResult)
{
    using Words = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* since;
        const char* until;
        Words serials, positions, results;
        Words times;
    } cases[] = {
        {"all", nullptr, nullptr, {}, {}, {}, {"08:00", "08:10", "08:20", "08:30", "08:40", "08:50", "08:59"}},
        {"bounds included", "2026-12-16T08:10:00Z", "2026-12-16T08:30:00Z", {}, {}, {}, {"08:10", "08:20", "08:30"}},
        {"a fraction starts at the next second", "2026-12-16T08:10:00.5Z", "2026-12-16T08:20Z", {}, {}, {}, {"08:20"}},
        {"an offset", "2026-12-16T09:45+01:00", nullptr, {}, {}, {}, {"08:50", "08:59"}},
        {"a date until takes in the whole day",
         nullptr,
         "2026-12-16",
         {},
         {},
         {},
         {"08:00", "08:10", "08:20", "08:30", "08:40", "08:50", "08:59"}},
        {"a date until ends before the next", nullptr, "2026-12-15", {}, {}, {}, {}},
        {"a serial", nullptr, nullptr, {"A1"}, {}, {}, {"08:00", "08:40"}},
        {"serials", nullptr, nullptr, {"A4", "A5"}, {}, {}, {"08:50", "08:59"}},
        {"a position exactly", nullptr, nullptr, {}, {"1-1.4"}, {}, {"08:20", "08:50"}},
        {"a pattern; no position never matches",
         nullptr,
         nullptr,
         {},
         {"1-1.[35]"},
         {},
         {"08:00", "08:10", "08:40", "08:59"}},
        {"a result", nullptr, nullptr, {}, {}, {"refused"}, {"08:59"}},
        {"all of them together", "2026-12-16T08:05Z", nullptr, {"A1", "A2"}, {"1-1.*"}, {"failed"}, {"08:10", "08:40"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::RecordFilter filter;
        std::string error;
        ASSERT_TRUE(!c.since || app::SetRecordSince(filter, c.since, error)) << error;
        ASSERT_TRUE(!c.until || app::SetRecordUntil(filter, c.until, error)) << error;
        for (const std::string& r : c.results)
            ASSERT_TRUE(app::AddRecordResult(filter, r, error)) << error;
        filter.usbSerials = c.serials;
        filter.positions = c.positions;
        ListReader reader(Morning());
        std::vector<json> outcomes;
        ASSERT_TRUE(app::ReadRecords(reader, filter, outcomes, error));
        EXPECT_EQ(Times(outcomes), c.times);
    }
}

TEST(RecordFilter, BadWordsAndTimesAreSaid)
{
    app::RecordFilter filter;
    std::string error;
    EXPECT_FALSE(app::AddRecordResult(filter, "complete", error));
    EXPECT_EQ(error, "--result 'complete': not a result; one of completed, up-to-date, refused, failed");
    EXPECT_FALSE(app::SetRecordSince(filter, "monday", error));
    EXPECT_EQ(error.rfind("--since 'monday': not a time", 0), 0u) << error;
    EXPECT_FALSE(app::SetRecordUntil(filter, "2026-12-32", error));
    EXPECT_EQ(error.rfind("--until '2026-12-32': not a time", 0), 0u) << error;
    EXPECT_FALSE(filter.since || filter.until);
}

// A record merged from two stations is shown oldest first; outcomes of the same second stay in the
// order written.
TEST(RecordFilter, OutcomesComeOldestFirst)
{
    std::vector<json> outcomes = {json::parse(Line({"2026-12-16T08:10:00Z", "b", "", "completed"})),
                                  json::parse(Line({"2026-12-16T08:00:00Z", "a", "", "completed"})),
                                  json::parse(Line({"2026-12-16T09:10:00+01:00", "c", "", "completed"}))};
    ListReader reader(outcomes);
    std::string why;
    ASSERT_TRUE(app::ReadRecords(reader, {}, outcomes, why));
    std::vector<std::string> positions;
    for (const json& o : outcomes)
        positions.push_back(app::RecordText(o, "position"));
    EXPECT_EQ(positions, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RecordSummary, CountsResultsRatesAndFailuresByKindAndPosition)
{
    const app::RecordSummary s = app::SummariseRecords(Morning());
    EXPECT_EQ(s.outcomes, 7u);
    EXPECT_EQ(s.first, "2026-12-16T08:00:00Z");
    EXPECT_EQ(s.last, "2026-12-16T08:59:00Z");
    // From the first device's start, a minute before its outcome, to the last outcome: one hour.
    EXPECT_DOUBLE_EQ(s.hours, 1.0);
    ASSERT_TRUE(s.devicesPerHour);
    EXPECT_DOUBLE_EQ(*s.devicesPerHour, 7.0);
    using Counts = std::vector<std::pair<std::string, size_t>>;
    EXPECT_EQ(s.results, (Counts{{"completed", 1}, {"up-to-date", 1}, {"refused", 1}, {"failed", 4}}));
    EXPECT_EQ(s.failuresByKind, (Counts{{"no-answer", 3}, {"device-gone", 1}}));
    ASSERT_EQ(s.failuresByPosition.size(), 3u);
    const app::RecordPositionCount& socket = s.failuresByPosition[0];
    EXPECT_EQ(socket.position, "1-1.3");
    EXPECT_EQ(socket.place, "Left socket") << "the name it was given last";
    EXPECT_EQ(socket.failed, 2u);
    EXPECT_EQ(socket.outcomes, 3u);
    // Among equals the positions first; a port off USB is counted by its port.
    EXPECT_EQ(s.failuresByPosition[1].position, "1-1.4");
    EXPECT_EQ(s.failuresByPosition[1].outcomes, 2u);
    EXPECT_EQ(s.failuresByPosition[2].position, "");
    EXPECT_EQ(s.failuresByPosition[2].port, "/dev/pts/7");
    EXPECT_EQ(s.failuresByPosition[2].failed, 1u);
}

TEST(RecordSummary, OddRecordsAddUpWithoutARate)
{
    EXPECT_FALSE(app::SummariseRecords({}).devicesPerHour);
    EXPECT_EQ(app::SummariseRecords({}).first, "");
    // No time between the first device's start and the last outcome; a result word of another version.
    const std::vector<json> odd = {
        json::parse(R"({"time":"2026-12-16T08:00:00Z","result":"failed","failure":null,"seconds":-5})"),
        json::parse(R"({"time":"2026-12-16T08:00:00Z","result":"skipped"})")};
    const app::RecordSummary s = app::SummariseRecords(odd);
    EXPECT_FALSE(s.devicesPerHour);
    EXPECT_EQ(s.results.back(), (std::pair<std::string, size_t>{"skipped", 1}));
    EXPECT_EQ(s.failuresByKind, (std::vector<std::pair<std::string, size_t>>{{"(no kind)", 1}}));
}

TEST(RecordSource, AConnectionStringIsNeverShown)
{
    // Servers that are not there (a socket folder that does not exist): the reader fails at once.
    const std::string secret = "postgresql://line:s3cret@/records?host=/nonexistent-ostra-socket";
    for (const std::string& source :
         {secret, std::string("POSTGRES://u:s3cret@/d?host=/nonexistent-ostra-socket"),
          std::string("postgres:///d?host=/nonexistent-ostra-socket&password=s3cret")}) {
        EXPECT_TRUE(app::IsDatabaseSource(source));
        EXPECT_EQ(app::RecordSourceName(source), "the database");
        app::RecordSource opened = app::OpenRecordSource(source, {});
        std::vector<json> outcomes;
        std::string why;
        ASSERT_TRUE(opened.reader);
        EXPECT_FALSE(opened.reader->ReadAll(outcomes, why));
        EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
        EXPECT_EQ(why.rfind("the database: ", 0), 0u) << why;
        EXPECT_EQ(opened.fileReport, nullptr);
    }
    for (const char* path : {"record.jsonl", "postgresql:record", "./postgresql://x"}) {
        EXPECT_FALSE(app::IsDatabaseSource(path));
        EXPECT_EQ(app::RecordSourceName(path), path);
        EXPECT_NE(app::OpenRecordSource(path, {}).fileReport, nullptr);
    }
}
