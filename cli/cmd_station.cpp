// ostra station IMAGE [--port PORT]... [--position PATTERN]... [--name POSITION=NAME]... [--names FILE]
//                     [--record FILE|postgresql://...] [--spool FILE] [--board [ADDRESS:]PORT]
//                     [--on-start COMMAND] [--on-outcome COMMAND] [--recovery] [--no-downgrade] [--json] [-v]
// Updates every device plugged in, once each, until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

namespace ostra::cli {

namespace {

constexpr int EXIT_BAD_INPUT = 2;
// Ctrl-C ends the taking of devices; a second one interrupts the updates under way.
constexpr int GENTLE_SIGNALS = 2;
static_assert(app::HOOK_TIME_LIMIT_MS == 10000, "the help tells of a hook's limit of 10 s");

class PrintedInspection : public image::IInspectionSink {
public:
    explicit PrintedInspection(FILE* out) : m_out(out) {}
    void ShowText(image::FileField, const std::string&) override {}
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { std::fprintf(m_out, "%s\n", text.c_str()); }

private:
    FILE* m_out;
};

// One trace per port, kept for the whole run.
class Traces {
public:
    explicit Traces(int verbosity) : m_verbosity(verbosity) {}
    serial::ISerialTrace* For(const std::string& port)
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

// What the command line asks of the station, checked before anything is opened.
struct StationOptions {
    bool json = false;
    int verbosity = 0;
    std::string image;
    std::string record;      // as given; empty for none
    bool database = false;   // the record is a connection string
    std::string recordName;  // the only form of the record's name ever printed: no password in it
    std::string spool;
    std::string board;       // as given; empty for none
    board::BoardAddress boardAddress;
    app::HookSettings hooks;
    std::map<std::string, std::string> places;
    app::StationSettings settings;  // the ports, positions and flags; the rest is filled in when running
};

// At most one value of option: false, with the usage error's text, when given more often.
bool OneValue(const Args& args, const char* option, const char* what, std::string& value, std::string& error)
{
    const std::vector<std::string> values = args.Values(option);
    if (values.size() > 1) {
        error = std::string("only one ") + what;
        return false;
    }
    if (!values.empty())
        value = values.front();
    return true;
}

// The exit status when the options end the command (help, a usage error, a names file that cannot
// be read); nothing when the station is to run.
std::optional<int> ParseStationOptions(int argc, char** argv, StationOptions& o)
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
    o.json = args.Has("--json");
    o.verbosity = args.verbosity;
    auto usage = [&](const std::string& text) { return UsageError("station", text, HELP_STATION, o.json); };
    if (!parsed)
        return usage(error);
    if (args.Has("--help")) {
        std::fputs(HELP_STATION, stdout);
        return 0;
    }
    if (args.positional.size() != 1)
        return usage(args.positional.empty() ? "no image given" : "only one image at a time");
    o.image = args.positional.front();
    std::string namesFile;
    if (!OneValue(args, "--record", "record", o.record, error) || !OneValue(args, "--spool", "spool", o.spool, error) ||
        !OneValue(args, "--board", "board", o.board, error) ||
        !OneValue(args, "--names", "names file", namesFile, error))
        return usage(error);
    o.database = !o.record.empty() && app::IsDatabaseSource(o.record);
    o.recordName = o.database ? app::RedactConnection(o.record) : o.record;
    if (!o.spool.empty() && !o.database)
        return usage("--spool goes with a database record (--record postgresql://...)");
    if (!o.board.empty() && !board::ParseBoardAddress(o.board, o.boardAddress, error))
        return usage("--board " + o.board + ": " + error);
    for (auto [option, words] :
         {std::pair{"--on-start", &o.hooks.onStart}, std::pair{"--on-outcome", &o.hooks.onOutcome}}) {
        std::string command;
        if (!OneValue(args, option, (std::string(option) + " command").c_str(), command, error))
            return usage(error);
        if (!command.empty() && !app::SplitCommandWords(command, *words, error))
            return usage(std::string(option) + ": " + error);
    }
    for (const std::string& assignment : args.Values("--name"))
        if (!app::AddPlace(assignment, o.places, error))
            return usage("--name: " + error);
    if (!namesFile.empty()) {
        const std::optional<std::string> text = os::ReadWholeFile(namesFile);
        if (!text) {
            std::fprintf(stderr, "ostra station: %s: it cannot be read\n", namesFile.c_str());
            return EXIT_BAD_INPUT;
        }
        if (!app::ParsePlaces(*text, o.places, error)) {
            std::fprintf(stderr, "ostra station: %s: %s\n", namesFile.c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
    }
    o.settings.ports = args.Values("--port");
    o.settings.positions = args.Values("--position");
    o.settings.places = o.places;
    o.settings.recovery = args.Has("--recovery");
    o.settings.noDowngrade = args.Has("--no-downgrade");
    return std::nullopt;
}

// The record the outcomes go into: a file, a database with its spool, or none.
struct OpenedRecord {
    app::CStationRecord file;
    std::unique_ptr<app::CDatabaseRecord> database;
    app::IOutcomeRecord* record = nullptr;
};

// False, said on stderr, when the record cannot take outcomes.
bool OpenRecord(const StationOptions& o, const std::string& host, const std::string& runId, OpenedRecord& opened)
{
    std::string error;
    if (o.database) {
        opened.database =
            std::make_unique<app::CDatabaseRecord>(app::DatabaseRecordSettings{o.record, o.spool, host, runId});
        opened.database->OnWarning([](const std::string& text) {
            std::fprintf(stderr, "ostra station: %s\n", text.c_str());
            std::fflush(stderr);
        });
        if (!opened.database->Open(error)) {
            std::fprintf(stderr, "ostra station: %s\n", error.c_str());
            return false;
        }
        if (o.verbosity > 0)
            std::fprintf(stderr, "ostra station: record in the database %s, spool %s\n", o.recordName.c_str(),
                         opened.database->SpoolPath().c_str());
        opened.record = opened.database.get();
    } else if (!o.record.empty()) {
        if (!opened.file.Open(o.record, error)) {
            std::fprintf(stderr, "ostra station: %s: %s\n", o.record.c_str(), error.c_str());
            return false;
        }
        opened.record = &opened.file;
    }
    return true;
}

// What the record still owes at the end, on the terminal: false when outcomes were not kept.
bool SayWhatTheRecordOwes(const StationOptions& o, const OpenedRecord& opened)
{
    if (opened.database && opened.database->Behind() > 0) {
        const size_t behind = opened.database->Behind();
        std::fprintf(stderr, "ostra station: %zu %s in the spool %s for the database %s; the next run with this "
                             "spool sends %s\n",
                     behind, behind == 1 ? "outcome waits" : "outcomes wait", opened.database->SpoolPath().c_str(),
                     o.recordName.c_str(), behind == 1 ? "it" : "them");
    }
    const std::vector<std::string> unkept =
        opened.record ? opened.record->PendingLines() : std::vector<std::string>();
    if (unkept.empty())
        return true;
    // The operator's last chance to have them: on the terminal, as the record would hold them.
    std::fprintf(stderr, "ostra station: %s: %zu %s not kept in the record (%s):\n", o.recordName.c_str(),
                 unkept.size(), unkept.size() == 1 ? "outcome" : "outcomes", opened.record->Why().c_str());
    for (const std::string& line : unkept)
        std::fprintf(stderr, "%s\n", line.c_str());
    return false;
}

}  // namespace

int CmdStation(int argc, char** argv)
{
    StationOptions o;
    if (const std::optional<int> ended = ParseStationOptions(argc, argv, o))
        return *ended;

    FILE* human = o.json ? stderr : stdout;
    app::StationImage image;
    PrintedInspection inspection(human);
    std::string error;
    const image::InspectOutcome inspected = app::LoadStationImage(o.image, inspection, image, error);
    if (inspected != image::InspectOutcome::Correct) {
        std::fprintf(stderr, "ostra station: %s: %s\n", o.image.c_str(),
                     inspected == image::InspectOutcome::NotOpened ? error.c_str() : "not a correct image");
        return EXIT_BAD_INPUT;
    }
    const std::string host = os::HostName();
    const std::string runId = StationRunId(host);
    OpenedRecord opened;
    if (!OpenRecord(o, host, runId, opened))
        return EXIT_BAD_INPUT;

    app::StationSettings settings = o.settings;
    const std::unique_ptr<serial::IPortEvents> events = serial::OpenPortEvents();
    settings.events = events.get();
    if (o.verbosity > 0)
        std::fprintf(stderr, "ostra station: ports followed by %s\n", events->Source());
    settings.stopAccepting = &InstallInterruptHandlers(GENTLE_SIGNALS);
    settings.interrupt = &SecondInterrupt();
    Traces traces(o.verbosity);
    settings.traceFor = [&](const std::string& port) { return traces.For(port); };
    settings.record = opened.record;
#ifdef SIGXFSZ
    // A record past the file size limit is a full disk to the station: told and waited out, not fatal.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    board::CBoardState boardState(image, host);
    board::CBoardServer server(boardState);
    if (!o.board.empty()) {
        if (!server.Start(o.boardAddress, error)) {
            std::fprintf(stderr, "ostra station: --board %s: %s\n", o.board.c_str(), error.c_str());
            return EXIT_BAD_INPUT;
        }
        const bool v6 = o.boardAddress.host.find(':') != std::string::npos;
        std::fprintf(human, "board: http://%s%s%s:%d/\n", v6 ? "[" : "", o.boardAddress.host.c_str(), v6 ? "]" : "",
                     server.Port());
        std::fflush(human);
    }
    CStationFanOut* fanOutOf = nullptr;
    app::HookSettings hookSettings = o.hooks;
    hookSettings.failed = [&fanOutOf](const app::HookFailure& f) { fanOutOf->HookFailed(f); };
    app::CStationHooks hooks(hookSettings);

    CStationBoard board(human, os::IsTerminal(human), image, o.json, o.places);
    CStationFanOut fanOut(board, o.board.empty() ? nullptr : &boardState, &hooks, image, runId, o.places);
    fanOutOf = &fanOut;
    if (opened.database)
        opened.database->OnBehind(
            [&fanOut](size_t behind, const std::string& why) { fanOut.RecordBehind(behind, why); });
    app::CStation station(image, serial::PlatformSerialDriver(), os::SystemClock(), fanOut, settings);
    station.Run();
    hooks.Finish();
    // What waits in the spool is offered to the database once more while the board still shows it.
    if (opened.database) {
        opened.database->Close();
        opened.database->OnBehind(nullptr);
    }
    server.Stop();
    const app::StationTotals totals = station.Totals();
    board.Finish(totals);
    const bool allKept = SayWhatTheRecordOwes(o, opened);
    if (station.AnyInterrupted())
        return InterruptExitStatus();
    return totals.failed > 0 || !allKept ? 1 : 0;
}

}  // namespace ostra::cli
