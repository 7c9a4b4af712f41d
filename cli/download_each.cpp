// ostra download IMAGE --each: every device that announces itself gets a session of its own, all at
// once, with the image read once and shared.
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Discovery.h"
#include "app/DownloadJob.h"
#include "cli/Diagnostics.h"
#include "cli/DownloadCommand.h"
#include "cli/Help.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/ProgressView.h"
#include "cli/Trace.h"
#include "image/ImageFormat.h"
#include "image/Inspection.h"
#include "image/ImageFile.h"
#include "os/Terminal.h"

namespace ostra::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Reads and checks one image, probes the ports, and runs a download session on its own thread for
// each port that answered. The sessions share the image as constant bytes, while each has its own
// result slot, log, trace and output. A DeviceOutput carries a session's progress to its row of
// the Board, whose mutex guards the rows and the stream during the run. Once the threads are
// joined, the results are turned into a summary, plans or JSON and into one exit status.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 20;

// Takes what follows the last slash or backslash: /dev/ttyUSB0 gives ttyUSB0, and COM3 comes back
// whole. LogPathFor needs this, as a separator inside the name would point into another directory.
std::string BaseName(const std::string& port)
{
    const size_t cut = port.find_last_of("/\\");
    return cut == std::string::npos ? port : port.substr(cut + 1);
}

// The transfer log of one device, beside the single-device one.
std::string LogPathFor(const std::string& port)
{
    std::string name = download::TRANSFER_LOG_NAME;
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + "-" + BaseName(port) + name.substr(dot);
}

// What the board knows of one device. Once done is set, the message takes the place of the view's
// name and the rate is left blank.
struct Row {
    std::string port;
    CProgressView view;
    std::string message;
    bool done = false;
};

// All devices' progress: one live line each on a terminal, else lines prefixed with the port.
class Board {
public:
    Board(FILE* out, bool live) : m_out(out), m_live(live) {}

    // Takes no lock, so all rows must be added before the first session starts. Rows are held by
    // pointer because the outputs keep references to them, which a growing vector of plain rows
    // would break.
    Row& Add(const std::string& port)
    {
        m_rows.push_back(std::make_unique<Row>());
        m_rows.back()->port = port;
        return *m_rows.back();
    }

    // Applies a change to a row under the lock and redraws if live. The change must not call back
    // into the board: the mutex is not recursive, and the thread would wait for itself.
    template <class F> void Update(Row& row, F&& change)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        change(row);
        if (m_live)
            Redraw(false);
    }

    // Prints only when not live; on a live terminal an extra line would shift the cursor and the
    // next redraw would overwrite the wrong rows.
    void Line(const Row& row, const std::string& text)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_live) {
            std::fprintf(m_out, "%s: %s\n", row.port.c_str(), text.c_str());
            std::fflush(m_out);
        }
    }

    void Finish()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_live)
            Redraw(true);
    }

private:
    // Expects the lock to be held. Calls less than 100 ms after the last drawing are dropped, not
    // postponed, which is why Finish forces one: without it the final state of a device could stay
    // unseen.
    void Redraw(bool force)
    {
        const auto now = Clock::now();
        if (!force && now - m_lastDraw < REDRAW_EVERY)
            return;
        m_lastDraw = now;
        // Moves the cursor up by one line per row, so three devices mean three lines, and the
        // block is written over itself. The first drawing has nothing above it to replace.
        if (m_drawn)
            std::fprintf(m_out, "\x1b[%zuA", m_rows.size());
        for (const auto& r : m_rows) {
            const int percent = r->view.Percent();
            // Integer division rounds down: 47 percent gives 47 * 20 / 100 = 9 marks, and the
            // resize adds 11 dashes. For a value above 100 the same resize cuts the bar back to
            // 20.
            std::string bar(static_cast<size_t>(percent * BAR_WIDTH / 100), '#');
            bar.resize(BAR_WIDTH, '-');
            const std::string rate = r->done ? "" : r->view.Rate(now);
            const std::string what = r->done ? r->message : r->view.Name();
            // The closing escape clears the rest of the line, where a longer earlier text would
            // otherwise remain.
            std::fprintf(m_out, "\r%-16s %-10s [%s] %3d%%  %s\x1b[K\n", r->port.c_str(), what.c_str(), bar.c_str(),
                         percent, rate.c_str());
        }
        std::fflush(m_out);
        m_drawn = true;
    }

    FILE* m_out;
    bool m_live;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Row>> m_rows;
    Clock::time_point m_lastDraw{};
    bool m_drawn = false;
};

class DeviceOutput : public app::IJobOutput {
public:
    DeviceOutput(Board& board, Row& row) : m_board(board), m_row(row) {}

    void Status(const std::string& text) override
    {
        bool changed = false;
        m_board.Update(m_row, [&](Row& r) { changed = r.view.Component(text); });
        if (changed && !text.empty())
            m_board.Line(m_row, text);
    }
    void Progress(const download::ProgressEvent& event) override
    {
        int step = -1;
        std::string name;
        m_board.Update(m_row, [&](Row& r) {
            step = r.view.Acked(event, Clock::now());
            name = r.view.Name();
        });
        if (step >= 0)
            m_board.Line(m_row, "  " + name + " " + std::to_string(step) + "%");
    }
    void Message(const std::string& text, bool) override { m_board.Line(m_row, text); }
    void Done(const std::string& result)
    {
        m_board.Update(m_row, [&](Row& r) {
            r.done = true;
            r.message = result;
        });
    }

private:
    Board& m_board;
    Row& m_row;
};

struct DeviceRun {
    std::string port;
    app::JobResult result;
    double seconds = 0;
};

// The whole command's verdict: `good` when every device reached it; Refused when the others were
// only refused; else Failed with the first failed device's kind and how many failed.
struct Overall {
    RunResult result;
    download::Failure failure;
};
template <class Result>
Overall OverallOf(const std::vector<DeviceRun>& runs, Result resultOf, RunResult good)
{
    const DeviceRun* first = nullptr;
    size_t failed = 0;
    bool refused = false;
    for (const auto& d : runs) {
        if (resultOf(d.result) == good)
            continue;
        if (d.result.report.cause.kind == download::FailureKind::None) {
            refused = true;
            continue;
        }
        ++failed;
        first = first ? first : &d;
    }
    if (!first)
        return {refused ? RunResult::Refused : good, {}};
    download::Failure f = first->result.report.cause;
    f.component.clear();
    f.packet.reset();
    f.text = std::to_string(failed) + " of " + std::to_string(runs.size()) + " devices failed, first on " +
             first->port + ": " + f.text;
    return {RunResult::Failed, f};
}

void PrintJson(const std::vector<DeviceRun>& runs, const Overall& overall)
{
    json::Value devices = json::Value::array();
    for (const auto& d : runs)
        devices.push_back({{"port", d.port},
                           {"model", image::ModelName(d.result.deviceModel)},
                           {"result", RunResultWord(ResultOf(d.result))},
                           {"message", d.result.report.message},
                           {"sent", d.result.report.sent},
                           {"seconds", d.seconds},
                           {"failure", FailureJson(d.result.report.cause)}});
    std::printf("%s\n", json::Compact({{"result", RunResultWord(overall.result)},
                                       {"devices", devices},
                                       {"failure", FailureJson(overall.failure)}})
                            .c_str());
    std::fflush(stdout);
}

// Every device's dry-run plan.
int PrintPlans(const std::vector<DeviceRun>& runs, bool asJson)
{
    bool all = true;
    json::Value devices = json::Value::array();
    for (const auto& d : runs) {
        all = all && DryRunStatus(d.result) == 0;
        if (asJson) {
            devices.push_back({{"port", d.port},
                               {"model", image::ModelName(d.result.deviceModel)},
                               {"result", RunResultWord(DryRunResultOf(d.result))},
                               {"plan", PlanJson(d.result)},
                               {"failure", FailureJson(d.result.report.cause)}});
        } else {
            std::printf("%s (%s)\n", d.port.c_str(), image::ModelName(d.result.deviceModel));
            PrintPlanText(d.result);
        }
    }
    if (asJson) {
        const Overall overall = OverallOf(runs, DryRunResultOf, RunResult::Planned);
        std::printf("%s\n", json::Compact({{"result", RunResultWord(overall.result)},
                                           {"devices", devices},
                                           {"failure", FailureJson(overall.failure)}})
                                .c_str());
    }
    std::fflush(stdout);
    return all ? 0 : 1;
}

void PrintSummary(FILE* out, const std::vector<DeviceRun>& runs)
{
    std::fprintf(out, "%-16s %-9s %-12s %s\n", "port", "model", "result", "time");
    for (const auto& d : runs)
        std::fprintf(out, "%-16s %-9s %-12s %.1f s\n", d.port.c_str(), image::ModelName(d.result.deviceModel),
                     RunResultWord(ResultOf(d.result)), d.seconds);
    std::fflush(out);
}

// The ports a device announced itself on; the others are said on standard error.
std::vector<std::string> AnsweringPorts(const std::vector<std::string>& ports, CScanDiagnostics& diagnostics)
{
    std::vector<std::string> answering;
    for (const serial::ScanNote& n : app::ProbePorts(ports)) {
        if (n.kind == serial::ScanNote::Kind::Answered)
            answering.push_back(n.port);
        else
            diagnostics(n);
    }
    return answering;
}

// A session per port, all at once, each on its own thread and line of the board.
std::vector<DeviceRun> RunAll(const DownloadCommand& cmd, const image::IImageBytes& image,
                              const std::vector<std::string>& answering, CScanDiagnostics& diagnostics, FILE* human)
{
    Board board(human, os::IsTerminal(human));
    std::vector<DeviceRun> runs(answering.size());
    std::vector<std::unique_ptr<DeviceOutput>> outputs;
    for (size_t i = 0; i < answering.size(); ++i) {
        runs[i].port = answering[i];
        outputs.push_back(std::make_unique<DeviceOutput>(board, board.Add(answering[i])));
    }
    std::vector<std::jthread> sessions;
    for (size_t i = 0; i < answering.size(); ++i) {
        sessions.emplace_back([&, i] {
            app::JobSettings settings = SettingsFor(cmd);
            settings.ports = {answering[i]};
            settings.logPath = LogPathFor(answering[i]);
            settings.scanObserver = [&](const serial::ScanNote& n) { diagnostics(n); };
            CCliTrace trace(cmd.verbosity, answering[i]);
            if (cmd.verbosity > 0)
                settings.trace = &trace;
            const auto start = Clock::now();
            runs[i].result = app::RunDownloadJob(app::JobImage{cmd.image, &image}, settings, *outputs[i]);
            runs[i].seconds = std::chrono::duration<double>(Clock::now() - start).count();
            outputs[i]->Done(RunResultWord(ResultOf(runs[i].result)));
        });
    }
    sessions.clear();
    board.Finish();
    return runs;
}

// The summary, each device's failure, the JSON; the exit status.
int ReportAll(const DownloadCommand& cmd, FILE* human, const std::vector<DeviceRun>& runs)
{
    bool allCompleted = true, interrupted = false;
    for (const auto& d : runs) {
        allCompleted = allCompleted && d.result.report.outcome == download::DownloadOutcome::Completed;
        interrupted = interrupted || d.result.report.outcome == download::DownloadOutcome::Interrupted;
    }
    PrintSummary(human, runs);
    for (const auto& d : runs)
        if (d.result.report.cause.kind != download::FailureKind::None)
            std::fprintf(stderr, "%s: %s\n", d.port.c_str(), FailureLine(d.result.report.cause).c_str());
    if (cmd.json)
        PrintJson(runs, OverallOf(runs, ResultOf, RunResult::Completed));
    if (interrupted)
        return InterruptExitStatus();
    return allCompleted ? 0 : 1;
}

}  // namespace

int DownloadEach(const DownloadCommand& cmd)
{
    FILE* human = cmd.json ? stderr : stdout;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!image::ReadImageFile(cmd.image, bytes, why)) {
        std::fprintf(stderr, "ostra download: %s: %s\n", cmd.image.c_str(), why.c_str());
        return RefuseImage(cmd, human, download::MSG_OPEN_FAILED,
                           {download::FailureKind::ImageUnreadable, "", std::nullopt, why}, EXIT_USAGE);
    }
    const image::CMemoryImage image(std::move(bytes));
    if (!ImageIsCorrect(cmd, image, human))
        return RefuseImage(cmd, human, download::MSG_FILE_INCORRECT,
                           {download::FailureKind::ImageUnreadable, "", std::nullopt, "the image is not correct"},
                           EXIT_NOT_CORRECT);

    const std::vector<std::string> ports = app::UniquePorts(cmd.ports.empty() ? serial::ListSerialPorts() : cmd.ports);
    CScanDiagnostics diagnostics;
    const std::vector<std::string> answering = AnsweringPorts(ports, diagnostics);
    if (answering.empty()) {
        std::string list;
        for (const auto& p : ports)
            list += (list.empty() ? "" : ", ") + p;
        const std::string text = "no device answered on " + (list.empty() ? std::string("any port") : list);
        std::fprintf(stderr, "%s\n", text.c_str());
        if (cmd.json)
            PrintJson({},
                      {RunResult::Failed, download::Failure{download::FailureKind::NoDevice, "", std::nullopt, text}});
        return 1;
    }
    const std::vector<DeviceRun> runs = RunAll(cmd, image, answering, diagnostics, human);
    return cmd.dryRun ? PrintPlans(runs, cmd.json) : ReportAll(cmd, human, runs);
}

}  // namespace ostra::cli
