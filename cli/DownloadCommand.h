// ostra download's options, shared by the one-device run and the run on every device.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct DownloadCommand {
    std::string image;
    std::vector<std::string> ports;
    bool recovery = false;
    bool log = false;
    bool json = false;
    bool each = false;
    bool dryRun = false;
    bool noDowngrade = false;
    int verbosity = 0;
    const std::atomic<bool>* stop = nullptr;
};

struct JobResult;

// --each: one session per device that announces itself; the exit status.
int DownloadEach(const DownloadCommand& cmd);

// "completed", "interrupted", "refused" or "failed", as the JSON says it.
const char* ResultWord(const JobResult& job);
// The plan of a dry run as one JSON array, and as lines of text.
std::string PlanJson(const JobResult& job);
void PrintPlanText(const JobResult& job);
