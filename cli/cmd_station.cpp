// ostra station IMAGE [--port PORT]... [--position PATTERN]... [--name POSITION=NAME]... [--names FILE]
//                     [--record FILE|postgresql://...] [--spool FILE] [--board [ADDRESS:]PORT]
//                     [--on-start COMMAND] [--on-outcome COMMAND] [--recovery] [--no-downgrade] [--json] [-v]
// Updates every device plugged in, once each, until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/RecordDatabase.h"
#include "app/Records.h"
#include "app/Station.h"
#include "app/StationHooks.h"
#include "app/StationPlaces.h"
#include "app/StationRecord.h"
#include "board/BoardServer.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Interrupt.h"
#include "cli/StationBoard.h"
#include "cli/StationFanOut.h"
#include "cli/Trace.h"
#include "os/Process.h"
#include "os/Terminal.h"
#include "os/TextFile.h"
#include "serial/PortEvents.h"

namespace {

constexpr int EXIT_BAD_INPUT = 2;
// Ctrl-C ends the taking of devices; a second one interrupts the updates under way.
constexpr int GENTLE_SIGNALS = 2;
static_assert(HOOK_TIME_LIMIT_MS == 10000, "the help tells of a hook's limit of 10 s");

class PrintedInspection : public IInspectionSink {
public:
    explicit PrintedInspection(FILE* out) : m_out(out) {}
    void ShowText(FileField, const std::string&) override {}
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { std::fprintf(m_out, "%s\n", text.c_str()); }

private:
    FILE* m_out;
};

// One trace per port, kept for the whole run.
class Traces {
public:
    explicit Traces(int verbosity) : m_verbosity(verbosity) {}
    ISerialTrace* For(const std::string& port)
    {
        if (m_verbosity == 0)
            return nullptr;
        std::lock_guard<std::mutex> g(m_mutex);
        auto& t = m_traces[port];
        if (!t)
            t = std::make_unique<CCliTrace>(m_verbosity, port);
        return t.get();
    }

private:
    int m_verbosity;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<CCliTrace>> m_traces;
};

}  // namespace

int CmdStation(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv,
                                  {{"--recovery"},
                                   {"--no-downgrade"},
                                   {"--port", true},
                                   {"--position", true},
                                   {"--name", true},
                                   {"--names", true},
                                   {"--record", true},
                                   {"--spool", true},
                                   {"--board", true},
                                   {"--on-start", true},
                                   {"--on-outcome", true}},
                                  true, args, error);
    const bool json = args.Has("--json");
    if (!parsed)
        return UsageError("station", error, HELP_STATION, json);
    if (args.Has("--help")) {
        std::fputs(HELP_STATION, stdout);
        return 0;
    }
    if (args.positional.size() != 1)
        return UsageError("station", args.positional.empty() ? "no image given" : "only one image at a time",
                          HELP_STATION, json);
    const std::vector<std::string> records = args.Values("--record");
    if (records.size() > 1)
        return UsageError("station", "only one record", HELP_STATION, json);
    const bool database = !records.empty() && IsDatabaseSource(records.front());
    // The only form of the record's name ever printed: a connection string without its password.
    const std::string recordName = records.empty() ? std::string() : database ? RedactConnection(records.front())
                                                                              : records.front();
    const std::vector<std::string> spools = args.Values("--spool");
    if (spools.size() > 1)
        return UsageError("station", "only one spool", HELP_STATION, json);
    if (!spools.empty() && !database)
        return UsageError("station", "--spool goes with a database record (--record postgresql://...)", HELP_STATION,
                          json);
    const std::vector<std::string> boards = args.Values("--board");
    BoardAddress boardAddress;
    if (boards.size() > 1)
        return UsageError("station", "only one board", HELP_STATION, json);
    if (!boards.empty() && !ParseBoardAddress(boards.front(), boardAddress, error))
        return UsageError("station", "--board " + boards.front() + ": " + error, HELP_STATION, json);
    HookSettings hookSettings;
    for (auto [option, words] : {std::pair{"--on-start", &hookSettings.onStart},
                                 std::pair{"--on-outcome", &hookSettings.onOutcome}}) {
        const std::vector<std::string> commands = args.Values(option);
        if (commands.size() > 1)
            return UsageError("station", std::string("only one ") + option + " command", HELP_STATION, json);
        if (!commands.empty() && !SplitCommandWords(commands.front(), *words, error))
            return UsageError("station", std::string(option) + ": " + error, HELP_STATION, json);
    }
    std::map<std::string, std::string> places;
    for (const std::string& assignment : args.Values("--name"))
        if (!AddPlace(assignment, places, error))
            return UsageError("station", "--name: " + error, HELP_STATION, json);
    const std::vector<std::string> namesFiles = args.Values("--names");
    if (namesFiles.size() > 1)
        return UsageError("station", "only one names file", HELP_STATION, json);
    if (!namesFiles.empty()) {
        const std::optional<std::string> text = os::ReadWholeFile(namesFiles.front());
        if (!text) {
            std::fprintf(stderr, "ostra station: %s: it cannot be read\n", namesFiles.front().c_str());
            return EXIT_BAD_INPUT;
        }
        if (!ParsePlaces(*text, places, error)) {
            std::fprintf(stderr, "ostra station: %s: %s\n", namesFiles.front().c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
    }

    FILE* human = json ? stderr : stdout;
    StationImage image;
    PrintedInspection inspection(human);
    const std::string path = args.positional.front();
    const InspectOutcome inspected = LoadStationImage(path, inspection, image, error);
    if (inspected != InspectOutcome::Correct) {
        std::fprintf(stderr, "ostra station: %s: %s\n", path.c_str(),
                     inspected == InspectOutcome::NotOpened ? error.c_str() : "not a correct image");
        return EXIT_BAD_INPUT;
    }
    const std::string host = HostName();
    const std::string runId = StationRunId(host);
    CStationRecord fileRecord;
    std::unique_ptr<CDatabaseRecord> dbRecord;
    IOutcomeRecord* record = nullptr;
    if (database) {
        dbRecord = std::make_unique<CDatabaseRecord>(
            DatabaseRecordSettings{records.front(), spools.empty() ? std::string() : spools.front(), host, runId});
        dbRecord->OnWarning([](const std::string& text) {
            std::fprintf(stderr, "ostra station: %s\n", text.c_str());
            std::fflush(stderr);
        });
        if (!dbRecord->Open(error)) {
            std::fprintf(stderr, "ostra station: %s\n", error.c_str());
            return EXIT_BAD_INPUT;
        }
        if (args.verbosity > 0)
            std::fprintf(stderr, "ostra station: record in the database %s, spool %s\n", recordName.c_str(),
                         dbRecord->SpoolPath().c_str());
        record = dbRecord.get();
    } else if (!records.empty()) {
        if (!fileRecord.Open(records.front(), error)) {
            std::fprintf(stderr, "ostra station: %s: %s\n", records.front().c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
        record = &fileRecord;
    }

    StationSettings settings;
    settings.ports = args.Values("--port");
    settings.positions = args.Values("--position");
    settings.places = places;
    const std::unique_ptr<IPortEvents> events = OpenPortEvents();
    settings.events = events.get();
    if (args.verbosity > 0)
        std::fprintf(stderr, "ostra station: ports followed by %s\n", events->Source());
    settings.recovery = args.Has("--recovery");
    settings.noDowngrade = args.Has("--no-downgrade");
    settings.stopAccepting = &InstallInterruptHandlers(GENTLE_SIGNALS);
    settings.interrupt = &SecondInterrupt();
    Traces traces(args.verbosity);
    settings.traceFor = [&](const std::string& port) { return traces.For(port); };

    settings.record = record;
#ifdef SIGXFSZ
    // A record past the file size limit is a full disk to the station: told and waited out, not fatal.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    CBoardState boardState(image, host);
    CBoardServer server(boardState);
    if (!boards.empty()) {
        if (!server.Start(boardAddress, error)) {
            std::fprintf(stderr, "ostra station: --board %s: %s\n", boards.front().c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
        const bool v6 = boardAddress.host.find(':') != std::string::npos;
        std::fprintf(human, "board: http://%s%s%s:%d/\n", v6 ? "[" : "", boardAddress.host.c_str(), v6 ? "]" : "",
                     server.Port());
        std::fflush(human);
    }
    CStationFanOut* fanOutOf = nullptr;
    hookSettings.failed = [&fanOutOf](const HookFailure& f) { fanOutOf->HookFailed(f); };
    CStationHooks hooks(hookSettings);

    CStationBoard board(human, IsTerminal(human), image, json, places);
    CStationFanOut fanOut(board, boards.empty() ? nullptr : &boardState, &hooks, image, runId, places);
    fanOutOf = &fanOut;
    if (dbRecord)
        dbRecord->OnBehind([&fanOut](size_t behind, const std::string& why) { fanOut.RecordBehind(behind, why); });
    CStation station(image, PlatformSerialDriver(), SystemClock(), fanOut, settings);
    station.Run();
    hooks.Finish();
    // What waits in the spool is offered to the database once more while the board still shows it.
    if (dbRecord) {
        dbRecord->Close();
        dbRecord->OnBehind(nullptr);
    }
    server.Stop();
    const StationTotals totals = station.Totals();
    board.Finish(totals);
    if (dbRecord && dbRecord->Behind() > 0) {
        const size_t behind = dbRecord->Behind();
        std::fprintf(stderr, "ostra station: %zu %s in the spool %s for the database %s; the next run with this "
                             "spool sends %s\n",
                     behind, behind == 1 ? "outcome waits" : "outcomes wait", dbRecord->SpoolPath().c_str(),
                     recordName.c_str(), behind == 1 ? "it" : "them");
    }
    const std::vector<std::string> unkept = record ? record->PendingLines() : std::vector<std::string>();
    if (!unkept.empty()) {
        // The operator's last chance to have them: on the terminal, as the record would hold them.
        std::fprintf(stderr, "ostra station: %s: %zu %s not kept in the record (%s):\n", recordName.c_str(),
                     unkept.size(), unkept.size() == 1 ? "outcome" : "outcomes", record->Why().c_str());
        for (const std::string& line : unkept)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (station.AnyInterrupted())
        return InterruptExitStatus();
    return totals.failed > 0 || !unkept.empty() ? 1 : 0;
}
