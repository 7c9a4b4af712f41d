// ostra station processes writing into one PostgreSQL database of the test's own, against simulated
// devices plugged and pulled on their ports (a symlink made or removed); the server taken away and
// brought back while they run.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/RecordDatabase.h"
#include "tests/db/StationProcess.h"

using namespace ostra;

namespace {

using namespace testpg;

// Plug-and-pull rounds per port: a few hundred outcomes belong in the benchmark, a few dozen here.
constexpr int kRounds = 6;

}  // namespace

// Two stations at once, two ports each, devices plugged and pulled all along; the server stops
// mid-run and starts again. Both go on taking devices while it is away and say they are behind; in
// the end the table holds every outcome each printed, once.
TEST(DatabaseStations, TwoAtOnceThroughAnOutage)
{
    Bench b;
    ASSERT_TRUE(b.imageWritten);
    ASSERT_TRUE(b.server.Ready()) << b.server.Log();
    const std::string record = " --json --record " + Quoted(b.server.Url());
    Station one(b.dir, "image.bin" + record + " --spool spool1.jsonl --board 127.0.0.1:0 --port " + b.Port("a0") +
                           " --port " + b.Port("a1"),
                "1");
    Station two(b.dir,
                "image.bin" + record + " --spool spool2.jsonl --port " + b.Port("b0") + " --port " + b.Port("b1"), "2");
    std::vector<std::unique_ptr<Device>> devices;
    for (const char* at : {"a0", "a1", "b0", "b1"})
        devices.push_back(std::make_unique<Device>(b.dir, std::string("dev-") + at, b.Port(at)));
    for (const auto& d : devices)
        ASSERT_FALSE(d->sim->port().empty());
    auto total = [&] { return one.Outcomes().size() + two.Outcomes().size(); };

    std::atomic<int> failedRounds{0};
    std::vector<std::thread> plugging;
    for (size_t i = 0; i < devices.size(); ++i)
        plugging.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r)
                if (!Round(*devices[i], i < 2 ? one : two))
                    ++failedRounds;
        });

    ASSERT_TRUE(WaitFor([&] { return total() >= devices.size(); })) << one.Err() << two.Err();
    ASSERT_TRUE(b.server.Stop());
    const size_t atStop = total();
    // Both go on, into their spools, and say so.
    EXPECT_TRUE(WaitFor([&] { return Count(one.Out(), "\"record\":\"behind\"") > 0; })) << one.Out();
    EXPECT_TRUE(WaitFor([&] { return Count(two.Out(), "\"record\":\"behind\"") > 0; })) << two.Out();
    EXPECT_TRUE(WaitFor([&] { return total() >= atStop + devices.size(); }));
    EXPECT_NE(one.Err().find("record behind: "), std::string::npos);
    const json state = json::parse(HttpGet(one.BoardPort(), "/api/state"), nullptr, false);
    ASSERT_TRUE(state.is_object()) << one.Err();
    EXPECT_GT(state["totals"]["recordBehind"].get<int>(), 0) << state;
    EXPECT_EQ(state["totals"]["recordPending"], 0) << "behind, not held";
    ASSERT_TRUE(b.server.Start());

    for (auto& t : plugging)
        t.join();
    EXPECT_EQ(failedRounds.load(), 0) << one.Err() << two.Err();
    const size_t printed = total();
    EXPECT_EQ(printed, devices.size() * kRounds);
    EXPECT_TRUE(WaitFor([&] {
        return b.server.Count("SELECT count(*) FROM ostra_outcomes") == static_cast<long long>(printed);
    })) << b.server.Count("SELECT count(*) FROM ostra_outcomes")
        << " rows for " << printed << " outcomes";
    one.Signal(SIGINT);
    two.Signal(SIGINT);
    EXPECT_EQ(one.Wait(), 0) << one.Err();
    EXPECT_EQ(two.Wait(), 0) << two.Err();

    // Every printed outcome is one row, none lost, none twice.
    std::vector<json> rows;
    std::string why;
    ASSERT_TRUE(app::MakeDatabaseRecordReader(b.server.Url())->ReadAll(rows, why)) << why;
    std::multiset<std::string> inTable, printedLines;
    std::set<std::string> stations;
    for (json& r : rows) {
        stations.insert(r["station"].get<std::string>());
        EXPECT_FALSE(r["host"].get<std::string>().empty());
        r.erase("host");
        r.erase("station");
        inTable.insert(r.dump());
    }
    for (const Station* s : {&one, &two})
        for (const json& j : s->Outcomes())
            printedLines.insert(j.dump());
    EXPECT_EQ(inTable, printedLines);
    EXPECT_EQ(stations.size(), 2u);
    EXPECT_EQ(b.server.Count("SELECT count(DISTINCT outcome_id) FROM ostra_outcomes"), static_cast<long long>(printed));
    EXPECT_EQ(ReadText(b.dir / "spool1.jsonl"), "");
    EXPECT_EQ(ReadText(b.dir / "spool2.jsonl"), "");
    EXPECT_NE(one.Out().find("{\"record\":\"caught up\",\"behind\":0,\"why\":null}"), std::string::npos);
    EXPECT_EQ(one.Err().find("NOTICE"), std::string::npos) << "the server's notices stay off the output";
}

// The password of the connection string is nowhere: not in the trace, the errors, the board, the
// --json stream, the spool or ostra records; the string is shown with *** in its place.
TEST(DatabaseStations, PasswordNeverPrinted)
{
    Bench b;
    ASSERT_TRUE(b.imageWritten);
    ASSERT_TRUE(b.server.Ready()) << b.server.Log();
    const std::string password = "Pw-7781-secret", wrong = "Wrong-4410-pw";
    ASSERT_TRUE(b.server.Exec("CREATE ROLE bench LOGIN PASSWORD '" + password + "'")) << b.server.Why();
    ASSERT_TRUE(b.server.Exec("ALTER DATABASE ostra OWNER TO bench")) << b.server.Why();
    ASSERT_TRUE(b.server.RequirePassword("bench"));
    auto url = [&](const std::string& pw) { return "postgresql://bench:" + pw + "@/ostra?host=" + b.server.Dir(); };

    {
        Station refused(b.dir, "image.bin -v --record " + Quoted(url(wrong)) + " --port " + b.Port("p0"), "-wrong");
        EXPECT_EQ(refused.Wait(), 2);
        EXPECT_NE(refused.Err().find("postgresql://bench:***@/ostra"), std::string::npos) << refused.Err();
        EXPECT_NE(refused.Err().find("password authentication failed"), std::string::npos) << refused.Err();
        EXPECT_EQ(refused.Err().find(wrong), std::string::npos) << refused.Err();
    }

    Device d(b.dir, "dev", b.Port("p0"));
    Station station(b.dir,
                    "image.bin -v --json --board 127.0.0.1:0 --spool spool.jsonl --record " + Quoted(url(password)) +
                        " --port " + b.Port("p0"),
                    "");
    ASSERT_TRUE(Round(d, station)) << station.Err();
    ASSERT_TRUE(b.server.Stop());
    ASSERT_TRUE(Round(d, station)) << station.Err();
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"behind\"") > 0; })) << station.Out();
    const std::string state = HttpGet(station.BoardPort(), "/api/state");
    const std::string records = HttpGet(station.BoardPort(), "/api/records");
    const std::string spool = ReadText(b.dir / "spool.jsonl");
    EXPECT_NE(spool, "");
    ASSERT_TRUE(b.server.Start());
    ASSERT_TRUE(WaitFor([&] { return Count(station.Out(), "\"record\":\"caught up\"") > 0; })) << station.Out();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(), 0) << station.Err();
    EXPECT_EQ(b.server.Count("SELECT count(*) FROM ostra_outcomes"), 2);

    EXPECT_NE(station.Err().find("record in the database postgresql://bench:***@/ostra"), std::string::npos)
        << station.Err();

    // Read back by ostra records: both outcomes, with the station that wrote them, and no password.
    const std::string listed = b.dir / "records.json";
    const std::string cmd = std::string("'") + OSTRA_CLI_PATH + "' records " + Quoted(url(password)) + " --json >" +
                            Quoted(listed) + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadText(listed);
    const json read = json::parse(ReadText(listed), nullptr, false);
    ASSERT_TRUE(read.is_object()) << ReadText(listed);
    ASSERT_EQ(read["outcomes"].size(), 2u) << read;
    for (const json& o : read["outcomes"])
        EXPECT_EQ(o["port"], b.Port("p0")) << o;
    const std::string refusedList = b.dir / "records-wrong.txt";
    const std::string wrongCmd = std::string("'") + OSTRA_CLI_PATH + "' records " + Quoted(url(wrong)) + " >" +
                                 Quoted(refusedList) + " 2>&1";
    EXPECT_NE(std::system(wrongCmd.c_str()), 0);
    EXPECT_NE(ReadText(refusedList).find("password authentication failed"), std::string::npos)
        << ReadText(refusedList);
    const struct {
        const char* what;
        std::string text;
    } outputs[] = {{"standard output", station.Out()}, {"standard error", station.Err()}, {"/api/state", state},
                   {"/api/records", records},          {"the spool", spool},
                   {"ostra records", ReadText(listed)},  {"ostra records refused", ReadText(refusedList)}};
    for (const auto& o : outputs) {
        EXPECT_FALSE(o.text.empty()) << o.what;
        EXPECT_EQ(o.text.find(password), std::string::npos) << o.what << ": " << o.text;
        EXPECT_EQ(o.text.find(wrong), std::string::npos) << o.what << ": " << o.text;
    }
}
