// The database record against a PostgreSQL server of the test's own: its tables, one row per outcome
// that reads back as its record line, and the spool that holds outcomes while the server is away.
#include "app/RecordDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/StationRecord.h"
#include "tests/db/PgServer.h"
#include "tests/TestFiles.h"

using namespace ostra;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testpg::PgServer;

constexpr auto kWaitLimit = 40s;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    return testsim::WaitUntil(done, limit);
}

using testsim::ReadText;

app::StationImage Image()
{
    app::StationImage image;
    image.path = "/bench/update.bin";
    image.sha256 = std::string(64, 'a');
    return image;
}

// Outcomes of every shape the record knows: each becomes one row and reads back as its line.
std::vector<app::StationOutcome> Outcomes()
{
    app::StationOutcome done;
    done.time = "2026-12-16T10:32:45Z";
    done.port = "/dev/ttyUSB0";
    done.usb = {};
    done.usb.usbVendor = "0403";
    done.usb.usbProduct = "6001";
    done.usb.usbSerial = "A9X'; DROP TABLE ostra_outcomes; --";
    done.position = "1-1.3";
    done.place = "left front";
    done.model = "M7";
    done.before = {5, 40, 120, 3, 20140101};
    done.after = app::VersionNumbers{7, 42, 123, std::nullopt, 20150312};
    done.result = app::StationResult::Completed;
    done.sent = {"UI", "DSP", "GPS", "Sound data", "GPS DB"};
    done.seconds = 41.25;

    app::StationOutcome failed;
    failed.time = "2026-12-16T10:40:00Z";
    failed.port = "/dev/ttyUSB1";
    failed.model = "M5";
    failed.result = app::StationResult::Failed;
    failed.failure = {download::FailureKind::NoAnswer, "DSP", 17, "no answer to packet 17 within 2 s — \"é\""};
    failed.sent = {"UI"};
    failed.seconds = 3;

    app::StationOutcome upToDate;
    upToDate.time = "2026-12-16T10:41:00Z";
    upToDate.port = "COM3";
    upToDate.model = "M7";
    upToDate.result = app::StationResult::UpToDate;
    upToDate.seconds = 0;
    return {done, failed, upToDate};
}

struct RecordFixture : ::testing::Test {
    PgServer server;
    testsim::TempDir dir;
    std::string spool = dir / "spool.jsonl";
    void SetUp() override { ASSERT_TRUE(server.Ready()) << server.Log(); }
    std::unique_ptr<app::CDatabaseRecord> Record(const std::string& station = "bench-1-run")
    {
        return std::make_unique<app::CDatabaseRecord>(
            app::DatabaseRecordSettings{server.Url(), spool, "bench-1", station});
    }
    long long Rows() const { return server.Count("SELECT count(*) FROM ostra_outcomes"); }
    size_t SpoolLines() const
    {
        const std::string text = ReadText(spool);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

TEST_F(RecordFixture, TablesMadeOnceWithTheirVersion)
{
    for (int run = 0; run < 2; ++run) {
        auto record = Record();
        std::string why;
        ASSERT_TRUE(record->Open(why)) << why;
    }
    EXPECT_EQ(server.Count("SELECT count(*) FROM ostra_schema"), 1);
    EXPECT_EQ(server.Count("SELECT max(version) FROM ostra_schema"), app::RECORD_SCHEMA_VERSION);
    std::vector<std::string> columns;
    for (const app::DbValues& r : server.Query("SELECT column_name FROM information_schema.columns WHERE table_name = "
                                          "'ostra_outcomes' ORDER BY ordinal_position"))
        columns.push_back(r[0].value_or(""));
    const std::vector<std::string> expected = {
        "seq", "outcome_id", "host", "station", "time", "port", "usb_vendor", "usb_product", "usb_serial", "position",
        "place", "model", "before_ui", "before_dsp", "before_gps", "before_sound", "before_db", "after_read",
        "after_ui", "after_dsp", "after_gps", "after_sound", "after_db", "result", "failure_kind",
        "failure_component", "failure_packet", "failure_text", "sent", "seconds", "image_path", "image_sha256",
        "kept_at"};
    EXPECT_EQ(columns, expected);

    // A database a later ostra has moved on is left alone, and the station told why.
    server.Query("UPDATE ostra_schema SET version = version + 1");
    auto record = Record();
    std::string why;
    EXPECT_FALSE(record->Open(why));
    EXPECT_NE(why.find("version 2"), std::string::npos) << why;
}

TEST_F(RecordFixture, EachOutcomeOneRowThatReadsBackAsItsLine)
{
    const app::StationImage image = Image();
    std::vector<json> lines;
    {
        auto record = Record();
        std::string why;
        ASSERT_TRUE(record->Open(why)) << why;
        int n = 0;
        for (const app::StationOutcome& o : Outcomes()) {
            const std::string line = app::RecordLine(o, image);
            lines.push_back(json::parse(line));
            ASSERT_TRUE(record->Keep(line, "bench-1-run-" + std::to_string(++n)));
            EXPECT_EQ(record->Behind(), 0u);
        }
        // The same outcome offered again (a spool sent twice) stays one row.
        EXPECT_TRUE(record->Keep(app::RecordLine(Outcomes()[0], image), "bench-1-run-1"));
    }
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(SpoolLines(), 0u);
    const std::vector<app::DbValues> first = server.Query(
        "SELECT outcome_id, host, station, usb_serial, position, before_db, after_read, after_sound, sent[5], "
        "seconds, failure_kind FROM ostra_outcomes WHERE port = '/dev/ttyUSB0'");
    ASSERT_EQ(first.size(), 1u) << server.Why();
    const app::DbValues expected = {"bench-1-run-1", "bench-1", "bench-1-run", "A9X'; DROP TABLE ostra_outcomes; --",
                               "1-1.3", "20140101", "t", std::nullopt, "GPS DB", "41.25", std::nullopt};
    EXPECT_EQ(first[0], expected);
    EXPECT_EQ(server.Count("SELECT failure_packet FROM ostra_outcomes WHERE result = 'failed'"), 17);

    std::vector<json> read;
    std::string why;
    ASSERT_TRUE(app::MakeDatabaseRecordReader(server.Url())->ReadAll(read, why)) << why;
    ASSERT_EQ(read.size(), lines.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]["host"], "bench-1");
        EXPECT_EQ(read[i]["station"], "bench-1-run");
        read[i].erase("host");
        read[i].erase("station");
        EXPECT_EQ(read[i], lines[i]) << i;
        // Seconds stay a fraction, as in the file, even when whole.
        EXPECT_TRUE(read[i]["seconds"].is_number_float()) << i;
    }
}

TEST_F(RecordFixture, ReaderSaysWhatIsMissing)
{
    std::vector<json> read;
    std::string why;
    EXPECT_FALSE(app::MakeDatabaseRecordReader(server.Url())->ReadAll(read, why));
    EXPECT_NE(why.find("ostra_outcomes"), std::string::npos) << why;
    const std::string wrong = "postgresql://who:Reader-Pw-5521@/nosuchdb?host=" + server.Dir();
    EXPECT_FALSE(app::MakeDatabaseRecordReader(wrong)->ReadAll(read, why));
    // The server's own reason, under the name the command gives every database.
    EXPECT_EQ(why.rfind("the database: ", 0), 0u) << why;
    EXPECT_NE(why.find("role \"who\" does not exist"), std::string::npos) << why;
    EXPECT_EQ(why.find("Reader-Pw-5521"), std::string::npos) << why;
}

// The server goes away: outcomes go to the spool at once, each counted behind, and reach the database
// in one piece once it is back; a spool left by a run that ended meanwhile is sent by the next one,
// and what it had sent already is not written twice.
TEST_F(RecordFixture, SpoolHoldsOutcomesWhileTheServerIsAway)
{
    const app::StationImage image = Image();
    std::vector<std::pair<size_t, std::string>> told;
    std::mutex toldMutex;
    auto record = Record();
    std::string why;
    ASSERT_TRUE(record->Open(why)) << why;
    record->OnBehind([&](size_t behind, const std::string& w) {
        std::lock_guard<std::mutex> g(toldMutex);
        told.emplace_back(behind, w);
    });
    const std::vector<app::StationOutcome> outcomes = Outcomes();
    ASSERT_TRUE(record->Keep(app::RecordLine(outcomes[0], image), "a-1"));
    ASSERT_TRUE(server.Stop());
    for (size_t i = 1; i < outcomes.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(record->Keep(app::RecordLine(outcomes[i], image), "a-" + std::to_string(i + 1)));
        // Bounded, whatever the server does: the port takes its next device.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * app::DB_ATTEMPT_MS));
    }
    EXPECT_EQ(record->Pending(), 0u) << "spooled, not held";
    EXPECT_EQ(record->Behind(), 2u);
    EXPECT_EQ(SpoolLines(), 2u);
    EXPECT_FALSE(record->BehindWhy().empty());
    {
        std::lock_guard<std::mutex> g(toldMutex);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().first, 2u);
    }

    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitFor([&] { return record->Behind() == 0; })) << record->BehindWhy();
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(SpoolLines(), 0u);
    {
        std::lock_guard<std::mutex> g(toldMutex);
        EXPECT_EQ(told.back(), std::make_pair(size_t{0}, std::string()));
    }

    // The server away as the run ends: what waits stays in the spool, and the next run sends it.
    ASSERT_TRUE(server.Stop());
    EXPECT_TRUE(record->Keep(app::RecordLine(outcomes[1], image), "a-9"));
    record->Close();
    EXPECT_EQ(SpoolLines(), 1u);
    // A line the database has already (a run that ended between sending and emptying the spool), and
    // a torn one.
    {
        std::ofstream out(spool, std::ios::app);
        out << json{{"id", "a-1"},
                    {"host", "bench-1"},
                    {"station", "x"},
                    {"record", json::parse(app::RecordLine(outcomes[0], image))}}
                   .dump()
            << "\n{\"id\":\"a-10\",\"rec";
    }
    ASSERT_TRUE(server.Start());
    auto next = Record("bench-1-later");
    std::vector<std::string> warnings;
    next->OnWarning([&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(next->Open(why)) << why;
    ASSERT_TRUE(next->Keep(app::RecordLine(outcomes[2], image), "b-1"));
    ASSERT_TRUE(WaitFor([&] { return next->Behind() == 0; })) << next->BehindWhy();
    EXPECT_EQ(Rows(), 5) << "a-1 once, a-9 and b-1 added";
    EXPECT_EQ(server.Count("SELECT count(*) FROM ostra_outcomes WHERE outcome_id = 'a-9'"), 1);
    EXPECT_EQ(SpoolLines(), 0u);
    EXPECT_EQ(warnings.size(), 1u) << "the torn line";
}

// A spool that cannot be written either (a full disk) holds the station, as a record file does; once it
// takes the outcome again, the outcome waits there for the database as any other.
TEST_F(RecordFixture, SpoolThatCannotBeWrittenHolds)
{
    const app::StationImage image = Image();
    const std::vector<app::StationOutcome> outcomes = Outcomes();
    auto record = Record();
    std::string why;
    ASSERT_TRUE(record->Open(why)) << why;
    ASSERT_TRUE(server.Stop());
    ASSERT_TRUE(record->Keep(app::RecordLine(outcomes[0], image), "h-1"));
    EXPECT_EQ(record->Pending(), 0u);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = before;
    full.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(spool) + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const bool kept = record->Keep(app::RecordLine(outcomes[1], image), "h-2");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(kept);
    EXPECT_EQ(record->Pending(), 1u);
    EXPECT_NE(record->Why().find("the spool " + spool), std::string::npos) << record->Why();
    EXPECT_EQ(record->Behind(), 1u);
    EXPECT_EQ(SpoolLines(), 1u) << "no half line";

    EXPECT_TRUE(record->Retry());
    EXPECT_EQ(record->Pending(), 0u);
    EXPECT_EQ(record->Behind(), 2u);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitFor([&] { return record->Behind() == 0; })) << record->BehindWhy();
    EXPECT_EQ(Rows(), 2);
}

// A spool another station holds is not shared: each would send, and cut away, the other's lines.
TEST_F(RecordFixture, SpoolIsOneStations)
{
    auto one = Record(), two = Record("other");
    std::string why;
    ASSERT_TRUE(one->Open(why)) << why;
    EXPECT_FALSE(two->Open(why));
    EXPECT_NE(why.find("another station"), std::string::npos) << why;
}

}  // namespace
