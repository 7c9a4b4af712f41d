#include "app/StationHooks.h"

#include <cstdio>
#include <utility>

namespace ostra::app {

namespace {

constexpr double MS_PER_S = 1000.0;

}  // namespace

bool SplitCommandWords(const std::string& command, std::vector<std::string>& words, std::string& why)
{
    words.clear();
    std::string word;
    // Kept apart from word being non-empty, so that quotes around nothing still make a word: a ''
    // b gives three words, the second empty.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < command.size() && (command[i + 1] == '"' || command[i + 1] == '\\')) {
                word += command[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is emptied before the next word
            // is gathered.
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '\\') {
                if (i + 1 == command.size()) {
                    why = "a backslash at the end";
                    return false;
                }
                word += command[++i];
            } else {
                word += c;
            }
        }
    }
    if (quote) {
        why = std::string("an unclosed ") + (quote == '"' ? "double" : "single") + " quote";
        return false;
    }
    if (inWord)
        words.push_back(std::move(word));
    if (words.empty()) {
        why = "no command";
        return false;
    }
    return true;
}

std::string ProcessFailureText(const os::ProcessRun& run, uint32_t limitMs)
{
    switch (run.end) {
    case os::ProcessRun::End::Exited:
        return run.code == 0 ? "" : "exit status " + std::to_string(run.code);
    case os::ProcessRun::End::Signalled: return "killed by signal " + std::to_string(run.code);
    case os::ProcessRun::End::TimedOut: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "killed after %g s", limitMs / MS_PER_S);
        return buf;
    }
    case os::ProcessRun::End::NotStarted: return "not started: " + run.why;
    }
    return "";
}

CStationHooks::CStationHooks(HookSettings settings) : m_settings(std::move(settings)) {}

// Destroying a std::thread that was not joined ends the process, and the hook threads use this
// object's settings, so they must end first.
CStationHooks::~CStationHooks() { Finish(); }

void CStationHooks::Started(const HookSubject& subject)
{
    if (!m_settings.onStart.empty())
        Launch("on-start", m_settings.onStart, subject, "");
}

void CStationHooks::Outcome(const HookSubject& subject, const std::string& recordLine)
{
    if (!m_settings.onOutcome.empty())
        Launch("on-outcome", m_settings.onOutcome, subject, recordLine + "\n");
}

void CStationHooks::Launch(const char* hook, const std::vector<std::string>& words, const HookSubject& s,
                           const std::string& input)
{
    std::vector<std::pair<std::string, std::string>> env = {
        {"OSTRA_PORT", s.port},   {"OSTRA_POSITION", s.position},       {"OSTRA_PLACE", s.place},
        {"OSTRA_RESULT", s.result}, {"OSTRA_FAILURE_KIND", s.failureKind}, {"OSTRA_MODEL", s.model},
        {"OSTRA_USB_SERIAL", s.usbSerial}, {"OSTRA_RECORD_ID", s.recordId}};
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> g(m_mutex);
    Reap();
    m_runs.push_back({std::jthread([this, hook, words, env = std::move(env), input, port = s.port,
                                   id = s.recordId, done] {
                          const os::ProcessRun run = os::RunProcess(words, env, input, m_settings.limitMs);
                          const std::string failure = ProcessFailureText(run, m_settings.limitMs);
                          if (!failure.empty() && m_settings.failed)
                              m_settings.failed({hook, port, id, failure});
                          *done = true;
                      }),
                      done});
}

void CStationHooks::Reap()
{
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if (it->done->load()) {
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
}

void CStationHooks::Finish()
{
    std::list<Run> runs;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        runs.swap(m_runs);
    }
    runs.clear();
}

}  // namespace ostra::app
