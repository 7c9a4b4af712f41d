// ostra download's options, shared by the one-device run and the run on every device.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Json.h"

namespace ostra::cli {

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


// The settings every session of the command shares; ports, log path, observers and traces are the
// caller's.
app::JobSettings SettingsFor(const DownloadCommand& cmd);

// The image of a download is read into memory once and inspected there; every session sends from
// that copy. False, having said why (the inspection's messages on `human`), when it is not correct.
bool ImageIsCorrect(const DownloadCommand& cmd, const image::IImageBytes& image, FILE* human);

// --each: one session per device that announces itself; the exit status.
int DownloadEach(const DownloadCommand& cmd);

// How a run (or a dry run: planned) ended for the command.
enum class RunResult { Planned, Completed, Interrupted, Refused, Failed };
// "planned", "completed", "interrupted", "refused" or "failed", as the JSON and the table say it.
const char* RunResultWord(RunResult result);
RunResult ResultOf(const app::JobResult& job);
// A dry run: Planned, or Refused and Failed as the run would end; and its exit status.
RunResult DryRunResultOf(const app::JobResult& job);
int DryRunStatus(const app::JobResult& job);
// The image cannot be used: said on `human`, and as the command's one JSON document; returns status.
int RefuseImage(const DownloadCommand& cmd, FILE* human, const char* message, const download::Failure& why, int status);
// The plan of a dry run as one JSON array, and as lines of text.
json::Value PlanJson(const app::JobResult& job);
void PrintPlanText(const app::JobResult& job);

}  // namespace ostra::cli
