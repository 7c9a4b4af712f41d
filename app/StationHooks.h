// The bench's own programs run for each device (a stack light, a label printer): one when its update
// starts, one on its outcome. Each runs on a thread of its own with a time limit, so that a slow or
// failing program neither changes a device's outcome nor holds any port back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/Process.h"

namespace ostra::app {

// How long a hook may run before it is killed.
constexpr uint32_t HOOK_TIME_LIMIT_MS = 10000;

// Splits a command into words without a shell: blanks (spaces, tabs) separate words; inside '...'
// every character is kept as it is; inside "..." a backslash keeps a following " or \ and is kept
// before anything else; elsewhere a backslash keeps the next character. False, with the reason, for
// an unclosed quote, a backslash at the end or a command with no word.
bool SplitCommandWords(const std::string& command, std::vector<std::string>& words, std::string& why);

// "exit status 3", "killed by signal 9", "killed after 10 s", "not started: ..."; empty for a run that
// ended with exit status 0.
std::string ProcessFailureText(const os::ProcessRun& run, uint32_t limitMs);

// What a hook is told of its device: its environment OSTRA_PORT, OSTRA_POSITION, OSTRA_PLACE,
// OSTRA_RESULT, OSTRA_FAILURE_KIND, OSTRA_MODEL, OSTRA_USB_SERIAL and OSTRA_RECORD_ID.
struct HookSubject {
    std::string port, position, place, result, failureKind, model, usbSerial, recordId;
};

struct HookFailure {
    std::string hook;  // "on-start" or "on-outcome"
    std::string port, recordId, text;
};

struct HookSettings {
    std::vector<std::string> onStart, onOutcome;  // words; empty for none
    uint32_t limitMs = HOOK_TIME_LIMIT_MS;
    // Called from the hook's thread when it did not end with exit status 0.
    std::function<void(const HookFailure&)> failed;
};

class CStationHooks {
public:
    explicit CStationHooks(HookSettings settings);
    ~CStationHooks();
    CStationHooks(const CStationHooks&) = delete;
    CStationHooks& operator=(const CStationHooks&) = delete;

    // Both return at once: the hook runs on its own thread. The outcome's record line goes to its
    // standard input; the start hook's standard input is empty.
    void Started(const HookSubject& subject);
    void Outcome(const HookSubject& subject, const std::string& recordLine);
    // Waits for every hook under way (each at most its time limit).
    void Finish();

private:
    struct Run {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void Launch(const char* hook, const std::vector<std::string>& words, const HookSubject& subject,
                const std::string& input);
    // Joins the runs that have ended; m_mutex held.
    void Reap();

    HookSettings m_settings;
    std::mutex m_mutex;
    std::list<Run> m_runs;
};

}  // namespace ostra::app
