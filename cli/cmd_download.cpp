// ostra download IMAGE [--recovery] [--log] [--json] [--port PORT]...
// Does what "Start Download" does in the window with auto connect off.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/DownloadJob.h"
#include "app/Profile.h"
#include "cli/Commands.h"
#include "cli/Json.h"

namespace {

using Clock = std::chrono::steady_clock;

// Message texts carry CR LF line ends, as on the original platform.
std::string ForTerminal(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

std::string Duration(double seconds)
{
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Shows the job's status line, progress and messages as lines or one live line.
class ProgressPrinter : public IJobOutput {
public:
    ProgressPrinter(FILE* out, bool live) : m_out(out), m_live(live) {}

    void Status(const std::string& text) override
    {
        if (text == m_component)
            return;
        EndLine();
        m_component = text;
        ResetRate();
        m_lastTenth = -1;
        if (!text.empty() && !m_live) {
            std::fprintf(m_out, "%s\n", text.c_str());
            std::fflush(m_out);
        }
    }

    void ProgressRange(uint16_t, uint16_t upper) override
    {
        m_upper = upper;
        m_lastTenth = -1;
        ResetRate();
    }

    void ProgressPos(int pos) override
    {
        // Only packet by packet steps measure the line; set-up steps and jumps start a new measure.
        if (pos != m_pos + 1) {
            m_pos = pos;
            ResetRate();
        }
        m_pos = pos;
        if (m_component.empty() || m_upper <= 0)
            return;
        int percent = static_cast<int>(std::min<long>(100, std::max<long>(0, 100L * pos / m_upper)));
        if (!m_live) {
            int tenth = percent / 10;
            if (tenth > m_lastTenth) {
                m_lastTenth = tenth;
                std::fprintf(m_out, "  %s %d%%\n", m_component.c_str(), tenth * 10);
                std::fflush(m_out);
            }
            return;
        }
        Draw(false);
    }

    void Message(const std::string& text, bool) override
    {
        EndLine();
        std::fprintf(m_out, "%s\n", ForTerminal(text).c_str());
        std::fflush(m_out);
    }

    void SessionStarted(const CDownloadSession& session) override { m_session = &session; }

private:
    uint64_t Bytes() const { return m_session ? m_session->BytesSent() : 0; }

    void ResetRate()
    {
        m_rateStart = Clock::now();
        m_rateStartPos = m_pos;
        m_rateStartBytes = Bytes();
    }

    // Redraws the live line at most ten times a second, unless forced (the line's last state).
    void Draw(bool force)
    {
        if (m_upper <= 0)
            return;
        const int pos = m_pos;
        int percent = static_cast<int>(std::min<long>(100, std::max<long>(0, 100L * pos / m_upper)));
        auto now = Clock::now();
        m_drawPending = !force && percent != 100 && now - m_lastDraw < std::chrono::milliseconds(100);
        if (m_drawPending)
            return;
        m_lastDraw = now;
        double elapsed = std::chrono::duration<double>(now - m_rateStart).count();
        const double bytesPerSecond = elapsed > 0.2 ? double(Bytes() - m_rateStartBytes) / elapsed : 0;
        // Steps per second, from the same span, for the time left.
        const double stepsPerSecond = elapsed > 0.2 ? (pos - m_rateStartPos) / elapsed : 0;
        char rate[32] = "";
        char left[32] = "";
        if (bytesPerSecond > 0 && stepsPerSecond > 0) {
            std::snprintf(rate, sizeof rate, "%.1f KiB/s", bytesPerSecond / 1024.0);
            std::snprintf(left, sizeof left, "%s left", Duration((m_upper - pos) / stepsPerSecond).c_str());
        }
        const int width = 30;
        std::string bar(static_cast<size_t>(percent * width / 100), '#');
        bar.resize(width, '-');
        std::fprintf(m_out, "\r%-10s [%s] %3d%%  %-12s %s\x1b[K", m_component.c_str(), bar.c_str(), percent, rate,
                     left);
        std::fflush(m_out);
        m_lineOpen = true;
    }

    void EndLine()
    {
        if (m_lineOpen && m_drawPending)
            Draw(true);
        if (m_lineOpen) {
            std::fputc('\n', m_out);
            m_lineOpen = false;
        }
    }

    FILE* m_out;
    bool m_live;
    const CDownloadSession* m_session = nullptr;
    std::string m_component;
    int m_upper = 100;
    int m_pos = 0;
    int m_lastTenth = -1;
    bool m_lineOpen = false;
    bool m_drawPending = false;
    Clock::time_point m_lastDraw{};
    Clock::time_point m_rateStart = Clock::now();
    int m_rateStartPos = 0;
    uint64_t m_rateStartBytes = 0;
};

void Usage()
{
    std::fputs("usage: ostra download IMAGE [--recovery] [--log] [--json] [--port PORT]...\n", stderr);
}

}  // namespace

int CmdDownload(int argc, char** argv)
{
    std::string image;
    bool recovery = false, log = false, json = false;
    std::vector<std::string> ports;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--recovery"))
            recovery = true;
        else if (!std::strcmp(a, "--log"))
            log = true;
        else if (!std::strcmp(a, "--json"))
            json = true;
        else if (!std::strcmp(a, "--port")) {
            if (i + 1 >= argc) {
                std::fputs("ostra download: --port needs a port path\n", stderr);
                Usage();
                return 2;
            }
            ports.push_back(argv[++i]);
        } else if (a[0] == '-' && a[1] != '\0') {
            std::fprintf(stderr, "ostra download: unknown option '%s'\n", a);
            Usage();
            return 2;
        } else if (image.empty()) {
            image = a;
        } else {
            std::fputs("ostra download: only one image can be downloaded at a time\n", stderr);
            Usage();
            return 2;
        }
    }
    if (image.empty()) {
        Usage();
        return 2;
    }
    // With --json the standard output holds the JSON object alone.
    FILE* human = json ? stderr : stdout;
    ProgressPrinter printer(human, ::isatty(::fileno(human)) == 1);

    JobSettings settings;
    settings.ports = ports;
    settings.recovery = recovery;
    // Like the window, the log switch comes from the settings file in the working directory.
    settings.log = log || ProfileGetInt("logging", "log enabled", 0, BuildIniPath()) == 1;

    const auto start = Clock::now();
    const JobResult job = RunDownloadJob(image, settings, printer);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const bool completed = job.report.outcome == DownloadOutcome::Completed;
    if (json) {
        std::string list;
        for (const auto& s : job.report.sent)
            list += (list.empty() ? "" : ",") + json::Quote(s);
        std::printf("{\"result\":%s,\"message\":%s,\"sent\":[%s],\"seconds\":%.3f}\n",
                    completed ? "\"completed\"" : "\"failed\"", json::Quote(job.report.message).c_str(),
                    list.c_str(), seconds);
        std::fflush(stdout);
    }
    return completed ? 0 : 1;
}
