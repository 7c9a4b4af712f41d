// ostra download IMAGE [--recovery] [--log] [--json] [--port PORT]...
// Does what "Start Download" does in the window with auto connect off.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/DownloadJob.h"
#include "app/Profile.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Diagnostics.h"
#include "cli/DownloadCommand.h"
#include "cli/Interrupt.h"
#include "cli/Json.h"
#include "cli/ProgressView.h"
#include "cli/Trace.h"
#include "image/ImageFile.h"
#include "image/Inspection.h"
#include "os/Terminal.h"

namespace ostra::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Message texts carry CR LF line ends, as Windows message boxes take them.
std::string ForTerminal(const std::string& s)
{
    // Only a CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb" while a CR elsewhere,
    // or at the very end, is kept.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 30;

// Shows the job's status line, progress and messages as lines or one live line.
class ProgressPrinter : public app::IJobOutput {
public:
    ProgressPrinter(FILE* out, bool live) : m_out(out), m_live(live) {}

    void Status(const std::string& text) override
    {
        // A repeated status must not end the live line, or one component's progress would be
        // spread over several lines.
        if (text == m_view.Name())
            return;
        // Must run before the view takes the new name: EndLine may still redraw the line, and that
        // last state belongs to the old component.
        EndLine();
        m_view.Component(text);
        if (!text.empty() && !m_live) {
            std::fprintf(m_out, "%s\n", text.c_str());
            std::fflush(m_out);
        }
    }

    void Progress(const download::ProgressEvent& event) override
    {
        // The view is told of every event, even when nothing is printed for it. On a stream that
        // is not live, a line is written only when the returned step is not negative, which keeps
        // a log file short.
        const int step = m_view.Acked(event, Clock::now());
        if (!m_view.Shown())
            return;
        if (m_live) {
            Draw(false);
        } else if (step >= 0) {
            std::fprintf(m_out, "  %s %d%%\n", m_view.Name().c_str(), step);
            std::fflush(m_out);
        }
    }

    void Message(const std::string& text, bool) override
    {
        EndLine();
        std::fprintf(m_out, "%s\n", ForTerminal(text).c_str());
        std::fflush(m_out);
    }

    // Kept for the "total" column, which Draw works out from these planned bytes.
    void SessionStarted(uint64_t plannedBytes) override { m_plannedBytes = plannedBytes; }
    void Note(const std::string& text) override
    {
        // The live line is closed first even though the note goes to standard error, since both
        // streams may show on the same terminal.
        EndLine();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }

private:
    // Redraws the live line at most ten times a second, unless forced (the line's last state).
    void Draw(bool force)
    {
        const int percent = m_view.Percent();
        const auto now = Clock::now();
        // Remembers that a state was held back. At 45%, 40 ms after the last draw, nothing is
        // written and the flag is set, so EndLine can still show that state; 100% is drawn at once
        // whatever the interval.
        m_drawPending = !force && percent != 100 && now - m_lastDraw < REDRAW_EVERY;
        if (m_drawPending)
            return;
        m_lastDraw = now;
        // The integer division rounds down: 45% gives 45 * 30 / 100 = 13 '#', and the resize adds
        // 17 '-' to reach the full width.
        std::string bar(static_cast<size_t>(percent * BAR_WIDTH / 100), '#');
        bar.resize(BAR_WIDTH, '-');
        // Stays empty when the view gives a negative total, so the column is simply blank.
        char total[24] = "";
        if (const int all = m_view.TotalPercent(m_plannedBytes); all >= 0)
            std::snprintf(total, sizeof total, "total %3d%%", all);
        // The carriage return goes back to the start of the line to overwrite it, and the closing
        // escape sequence erases what is left of a longer earlier text. No newline is written
        // here; EndLine adds it.
        std::fprintf(m_out, "\r%-10s [%s] %3d%%  %-12s %-10s %s\x1b[K", m_view.Name().c_str(), bar.c_str(), percent,
                     m_view.Rate(now).c_str(), m_view.Left(now).c_str(), total);
        std::fflush(m_out);
        m_lineOpen = true;
    }

    void EndLine()
    {
        // Draws a held-back state before the newline, as the line cannot be overwritten
        // afterwards. Without this the finished line could stop at an older percentage.
        if (m_lineOpen && m_drawPending)
            Draw(true);
        if (m_lineOpen) {
            std::fputc('\n', m_out);
            m_lineOpen = false;
        }
    }

    // Borrowed from the caller and not closed here.
    FILE* m_out;
    bool m_live;
    CProgressView m_view;
    uint64_t m_plannedBytes = 0;
    bool m_lineOpen = false;
    bool m_drawPending = false;
    Clock::time_point m_lastDraw{};
};

// The inspection's messages, on the human side.
class QuietInspection : public image::IInspectionSink {
public:
    explicit QuietInspection(FILE* out) : m_out(out) {}
    void ShowText(image::FileField, const std::string&) override {}
    void EnableStartDownload() override {}
    void ShowMessage(const std::string& text) override { std::fprintf(m_out, "%s\n", text.c_str()); }

private:
    FILE* m_out;
};

void PrintRunJson(const char* result, const std::string& message, const std::vector<std::string>& sent,
                  double seconds, const download::Failure& failure)
{
    // Has the same five keys as the object in RefuseImage, so a reader can treat a run and a
    // refused image alike; change both together.
    const json::Value run = {{"result", result},
                             {"message", message},
                             {"sent", sent},
                             {"seconds", seconds},
                             {"failure", FailureJson(failure)}};
    std::printf("%s\n", json::Compact(run).c_str());
    std::fflush(stdout);
}

// The dry run's answer: what a download would send and why, and the verdict the run would reach.
int PrintPlan(const app::JobResult& job, bool asJson)
{
    // The result word and the exit status both come from DryRunResultOf, so they cannot disagree.
    if (asJson)
        std::printf("%s\n", json::Compact({{"result", RunResultWord(DryRunResultOf(job))},
                                           {"port", job.port},
                                           {"plan", PlanJson(job)},
                                           {"failure", FailureJson(job.report.cause)}})
                                .c_str());
    else
        PrintPlanText(job);
    std::fflush(stdout);
    return DryRunStatus(job);
}

}  // namespace

// Ends a command whose image cannot be used. The message goes to the human stream and, with
// --json, into a result object with nothing sent and zero seconds. The status is handed back
// unchanged, so a caller can return this call directly.
int RefuseImage(const DownloadCommand& cmd, FILE* human, const char* message, const download::Failure& why, int status)
{
    std::fprintf(human, "%s\n", message);
    if (cmd.json) {
        json::Value run = {{"result", RunResultWord(RunResult::Failed)},
                           {"message", message},
                           {"sent", json::Value::array()},
                           {"seconds", 0},
                           {"failure", FailureJson(why)}};
        // With --each the object also carries an empty device list, so the key is present even
        // though no device was tried.
        if (cmd.each)
            run["devices"] = json::Value::array();
        std::printf("%s\n", json::Compact(run).c_str());
        std::fflush(stdout);
    }
    return status;
}

const char* RunResultWord(RunResult result)
{
    // The switch has no default, which lets a compiler warn when a new enumerator lacks a word;
    // the return after it covers values outside the enum.
    switch (result) {
    case RunResult::Planned: return "planned";
    case RunResult::Completed: return "completed";
    case RunResult::Interrupted: return "interrupted";
    case RunResult::Refused: return "refused";
    case RunResult::Failed: return "failed";
    }
    return "failed";
}

RunResult DryRunResultOf(const app::JobResult& job)
{
    // A refusal is tested first because it takes precedence over any recorded cause. After that
    // the cause decides, not the outcome that ResultOf looks at: no cause means Planned.
    if (job.refused)
        return RunResult::Refused;
    return job.report.cause.kind == download::FailureKind::None ? RunResult::Planned : RunResult::Failed;
}

int DryRunStatus(const app::JobResult& job) { return DryRunResultOf(job) == RunResult::Planned ? 0 : EXIT_FAILED; }

bool ImageIsCorrect(const DownloadCommand& cmd, const image::IImageBytes& image, FILE* human)
{
    // The facts are needed only for the call; the caller gets just the verdict. The inspection's
    // own messages go to the human stream, while the closing line naming the file goes to standard
    // error in either output mode.
    image::FileFacts facts;
    QuietInspection sink(human);
    if (image::InspectImage(image, facts, sink, false) == image::InspectOutcome::Correct)
        return true;
    std::fprintf(stderr, "ostra download: %s is not a correct image\n", cmd.image.c_str());
    return false;
}

RunResult ResultOf(const app::JobResult& job)
{
    if (job.refused)
        return RunResult::Refused;
    // Any outcome other than Completed or Interrupted counts as Failed, including one added to the
    // enum later.
    switch (job.report.outcome) {
    case download::DownloadOutcome::Completed:
        return RunResult::Completed;
    case download::DownloadOutcome::Interrupted:
        return RunResult::Interrupted;
    default:
        return RunResult::Failed;
    }
}

json::Value PlanJson(const app::JobResult& job)
{
    // Starts as an array, so an empty plan is still written as a list.
    json::Value list = json::Value::array();
    for (const download::PlanItem& p : job.plan)
        list.push_back({{"component", p.component}, {"image", p.image}, {"device", p.device}, {"send", p.send}});
    return list;
}

void PrintPlanText(const app::JobResult& job)
{
    std::printf("%-11s %-10s %-10s %s\n", "component", "image", "device", "");
    // A component whose device version is empty shows "-", which keeps the columns in place.
    for (const download::PlanItem& p : job.plan)
        std::printf("%-11s %-10s %-10s %s%s\n", p.component.c_str(), p.image.c_str(),
                    p.device.empty() ? "-" : p.device.c_str(), p.send ? "send" : "skip",
                    p.older ? " (older than the device's)" : "");
}

app::JobSettings SettingsFor(const DownloadCommand& cmd)
{
    // Copies only what the command line decides. The trace and the scan observer are left for the
    // caller to set, as DownloadOne does. The stop pointer is copied too, so what it points to
    // must outlive the job.
    app::JobSettings settings;
    settings.ports = cmd.ports;
    settings.recovery = cmd.recovery;
    settings.log = cmd.log;
    settings.stop = cmd.stop;
    settings.dryRun = cmd.dryRun;
    settings.noDowngrade = cmd.noDowngrade;
    return settings;
}

namespace {

// The options into the command; false, with the exit status, when the command ends here.
bool ParseDownload(int argc, char** argv, DownloadCommand& cmd, int& status)
{
    Args args;
    std::string error;
    // A true after a name marks an option that takes a value, read below with Values; the others
    // are plain switches read with Has.
    const bool parsed = ParseArgs(argc, argv,
                                  {{"--each"}, {"--recovery"}, {"--log"}, {"--dry-run"}, {"--no-downgrade"},
                                   {"--port", true}, {"--position", true}},
                                  true, args, error);
    // Set before the first possible return, since both usage errors below pass it on.
    cmd.json = args.Has("--json");
    if (!parsed) {
        status = UsageError("download", error, HELP_DOWNLOAD, cmd.json);
        return false;
    }
    if (args.Has("--help")) {
        std::fputs(HELP_DOWNLOAD, stdout);
        status = 0;
        return false;
    }
    if (args.positional.size() != 1) {
        status = UsageError("download",
                            args.positional.empty() ? "no image given" : "only one image can be downloaded at a time",
                            HELP_DOWNLOAD, cmd.json);
        return false;
    }
    cmd.image = args.positional.front();
    cmd.ports = args.Values("--port");
    // Adds the choice made by position to the ports named with --port, working directly on
    // cmd.ports, so it has to come after the line that fills them.
    if (!SelectByPosition("download", args.Values("--position"), cmd.json, cmd.ports)) {
        status = EXIT_FAILED;
        return false;
    }
    cmd.recovery = args.Has("--recovery");
    cmd.log = args.Has("--log");
    cmd.each = args.Has("--each");
    cmd.dryRun = args.Has("--dry-run");
    cmd.noDowngrade = args.Has("--no-downgrade");
    cmd.verbosity = args.verbosity;
    // Like the window, the log switch comes from the settings file in the working directory.
    cmd.log = cmd.log || app::ProfileGetInt("logging", "log enabled", 0, app::BuildIniPath()) == 1;
    return true;
}

// The end of a run that was not a dry run: why it failed, the JSON, the exit status.
int ReportRun(const DownloadCommand& cmd, FILE* human, const app::JobResult& job, double seconds)
{
    const download::DownloadReport& r = job.report;
    // An interruption is reported on the human stream and a failure on standard error. A run with
    // no failure cause prints nothing here.
    if (r.outcome == download::DownloadOutcome::Interrupted)
        std::fprintf(human, "%s\n", FailureLine(r.cause).c_str());
    else if (r.cause.kind != download::FailureKind::None)
        std::fprintf(stderr, "%s\n", FailureLine(r.cause).c_str());
    // Written before the exit status is chosen, so interrupted and failed runs leave a JSON object
    // too.
    if (cmd.json)
        PrintRunJson(RunResultWord(ResultOf(job)), r.message, r.sent, seconds, r.cause);
    if (r.outcome == download::DownloadOutcome::Interrupted)
        return InterruptExitStatus();
    return r.outcome == download::DownloadOutcome::Completed ? 0 : EXIT_FAILED;
}

// One device: the image read once, inspected, sent from memory.
int DownloadOne(const DownloadCommand& cmd)
{
    // With --json the standard output holds the JSON object alone.
    FILE* human = cmd.json ? stderr : stdout;
    // The live line is used only if the chosen stream is a terminal; output sent to a file or pipe
    // gets separate lines without control sequences.
    ProgressPrinter printer(human, os::IsTerminal(human));
    app::JobSettings settings = SettingsFor(cmd);
    CScanDiagnostics diagnostics;
    // The lambda holds diagnostics by reference, and settings.trace below points at a local too.
    // Both must stay alive until RunDownloadJob returns.
    settings.scanObserver = [&](const serial::ScanNote& n) { diagnostics(n); };
    CCliTrace trace(cmd.verbosity);
    if (cmd.verbosity > 0)
        settings.trace = &trace;

    // Started before the file is read, so the reported seconds include reading and inspection as
    // well as the transfer.
    const auto start = Clock::now();
    // Read once: what is inspected is what is sent, whatever happens to the file meanwhile.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!image::ReadImageFile(cmd.image, bytes, why)) {
        std::fprintf(stderr, "%s: %s\n", cmd.image.c_str(), why.c_str());
        return RefuseImage(cmd, human, download::MSG_OPEN_FAILED,
                           {download::FailureKind::ImageUnreadable, "", std::nullopt, why}, EXIT_FAILED);
    }
    // Takes over the buffer, so bytes must not be used after this line.
    const image::CMemoryImage image(std::move(bytes));
    // Both refusals carry the kind ImageUnreadable; the message, the detail text and the exit
    // status passed along tell an incorrect image from one that could not be read.
    if (!ImageIsCorrect(cmd, image, human))
        return RefuseImage(cmd, human, download::MSG_FILE_INCORRECT,
                           {download::FailureKind::ImageUnreadable, "", std::nullopt, "the image is not correct"},
                           EXIT_NOT_CORRECT);

    const app::JobResult job = app::RunDownloadJob(app::JobImage{cmd.image, &image}, settings, printer);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Uses what the observer collected during the scan, so it can only run after the job. It
    // applies to dry runs as well, which return just below.
    if (!job.answered)
        std::fprintf(stderr, "%s\n", diagnostics.NoDeviceLine().c_str());
    if (cmd.dryRun)
        return PrintPlan(job, cmd.json);
    return ReportRun(cmd, human, job, seconds);
}

}  // namespace

int CmdDownload(int argc, char** argv)
{
    DownloadCommand cmd;
    int status = 0;
    if (!ParseDownload(argc, argv, cmd, status))
        return status;
    // Done only once the arguments are accepted, so help and usage errors end without installing
    // handlers. It must come before either download function, as SettingsFor hands this pointer to
    // the job.
    cmd.stop = &InstallInterruptHandlers();
    return cmd.each ? DownloadEach(cmd) : DownloadOne(cmd);
}

}  // namespace ostra::cli
