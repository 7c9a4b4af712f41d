// Two stations writing into one PostgreSQL server (started here, on a Unix socket of its own), four
// ports each, simulated devices plugged and pulled all along; the server stopped for a while in the
// middle. Counts the outcomes the stations printed against the table's rows: none may be lost or
// doubled. Reports the rate and how long the spools took to empty once the server was back.
//
//   bench_record_db_bench            40 rounds per port (320 outcomes)
//   bench_record_db_bench --quick    8 rounds per port (a smoke run)
#include <atomic>
#include <cstdio>
#include <map>
#include <set>

#include "app/RecordDatabase.h"
#include "tests/db/StationProcess.h"

using namespace ostra;

using namespace testpg;

namespace {

constexpr int PORTS_PER_STATION = 4;
constexpr int ROUNDS = 40;
constexpr int QUICK_ROUNDS = 8;
constexpr int STATIONS = 2;

double Since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int rounds = quick ? QUICK_ROUNDS : ROUNDS;
    Bench b;
    if (!b.imageWritten || !b.server.Ready()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", b.server.Log().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Station>> stations;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<int> stationOf;
    for (int s = 0; s < STATIONS; ++s) {
        std::string args = "image.bin --json --record " + Quoted(b.server.Url()) + " --spool spool" +
                           std::to_string(s) + ".jsonl";
        for (int p = 0; p < PORTS_PER_STATION; ++p) {
            const std::string name = "s" + std::to_string(s) + "p" + std::to_string(p);
            devices.push_back(std::make_unique<Device>(b.dir, "dev-" + name, b.Port(name)));
            stationOf.push_back(s);
            args += " --port " + b.Port(name);
        }
        stations.push_back(std::make_unique<Station>(b.dir, args, std::to_string(s)));
    }
    auto printed = [&] {
        size_t n = 0;
        for (const auto& s : stations)
            n += s->Outcomes().size();
        return n;
    };
    auto rows = [&] { return b.server.Count("SELECT count(*) FROM ostra_outcomes"); };

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> failedRounds{0};
    std::vector<std::thread> plugging;
    for (size_t i = 0; i < devices.size(); ++i)
        plugging.emplace_back([&, i] {
            for (int r = 0; r < rounds; ++r)
                if (!Round(*devices[i], *stations[static_cast<size_t>(stationOf[i])]))
                    ++failedRounds;
        });

    // The server goes away at a third of the outcomes and comes back at half of them.
    const size_t expected = devices.size() * static_cast<size_t>(rounds);
    WaitFor([&] { return printed() >= expected / 3; }, 600s);
    b.server.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    const size_t atStop = printed();
    WaitFor([&] { return printed() >= expected / 2; }, 600s);
    const size_t duringOutage = printed() - atStop;
    const double outage = Since(stopped);
    b.server.Start();
    const auto back = std::chrono::steady_clock::now();
    const size_t shouldHave = printed();
    WaitFor([&] { return rows() >= static_cast<long long>(shouldHave); }, 60s);
    const double caughtUp = Since(back);

    for (auto& t : plugging)
        t.join();
    const double wall = Since(start);
    const size_t total = printed();
    WaitFor([&] { return rows() >= static_cast<long long>(total); }, 60s);
    for (auto& s : stations)
        s->Signal(SIGINT);
    int exitFailures = 0;
    for (auto& s : stations)
        exitFailures += s->Wait() != 0;

    std::vector<nlohmann::json> read;
    std::string why;
    if (!app::MakeDatabaseRecordReader(b.server.Url())->ReadAll(read, why)) {
        std::fprintf(stderr, "the record cannot be read: %s\n", why.c_str());
        return 1;
    }
    std::multiset<std::string> inTable, printedLines;
    for (auto& r : read) {
        r.erase("host");
        r.erase("station");
        inTable.insert(r.dump());
    }
    for (const auto& s : stations)
        for (const auto& j : s->Outcomes())
            printedLines.insert(j.dump());
    size_t lost = 0, doubled = 0;
    for (const std::string& line : std::set<std::string>(printedLines.begin(), printedLines.end())) {
        const size_t want = printedLines.count(line), have = inTable.count(line);
        lost += want > have ? want - have : 0;
        doubled += have > want ? have - want : 0;
    }
    const size_t strangers = read.size() + lost - doubled - printedLines.size();
    const long long ids = b.server.Count("SELECT count(DISTINCT outcome_id) FROM ostra_outcomes");

    std::printf("stations %d x %d ports, %d rounds per port\n", STATIONS, PORTS_PER_STATION, rounds);
    std::printf("outcomes printed      %zu (expected %zu, rounds failed %d)\n", total, expected, failedRounds.load());
    std::printf("rows in the table     %zu (distinct outcome ids %lld)\n", read.size(), ids);
    std::printf("lost %zu  doubled %zu  unknown %zu\n", lost, doubled, strangers);
    std::printf("wall                  %.1f s, %.1f outcomes/s over both stations\n", wall, total / wall);
    std::printf("outage                %.1f s, %zu outcomes spooled meanwhile\n", outage, duringOutage);
    std::printf("spools sent           %.2f s after the server was back\n", caughtUp);
    std::printf("station exits         %s\n", exitFailures ? "FAILED" : "0 and 0");
    const bool ok = lost == 0 && doubled == 0 && strangers == 0 && total == expected && failedRounds == 0 &&
                    exitFailures == 0 && ids == static_cast<long long>(read.size());
    std::printf("%s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}
