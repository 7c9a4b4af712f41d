// "Start Download" without a window: read the image, read the device's versions, send what differs,
// read the versions again after success. The command line runs it, one job per device.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "download/DownloadSession.h"
#include "download/SendPlan.h"
#include "link/Queries.h"

namespace ostra::app {

// The image a job sends: read from its file by the job, or already read and shared by several jobs.
struct JobImage {
    std::string path;
    const image::IImageBytes* bytes = nullptr;
};

struct JobSettings {
    std::vector<std::string> ports;  // empty: the system's list
    bool recovery = false;
    bool log = false;
    std::string logPath = download::TRANSFER_LOG_NAME;
    const std::atomic<bool>* stop = nullptr;               // set: no further packet, no further exchange
    bool dryRun = false;       // read the device and plan, send nothing
    bool noDowngrade = false;  // refuse to put older firmware than the device holds
    std::function<void(const serial::ScanNote&)> scanObserver;      // what each scan found, for diagnostics
    serial::ISerialTrace* trace = nullptr;                          // every step on the port
};

// Everything a job shows, on the job's thread.
class IJobOutput {
public:
    virtual ~IJobOutput() = default;
    virtual void Status(const std::string& text) = 0;
    virtual void Sent(const std::string& /*component*/) {}
    // Message boxes: the inspection's and the end of the run's.
    virtual void Message(const std::string& text, bool errorIcon) = 0;
    // The session is about to run, and about how many payload bytes it will send when every
    // component the plan names goes out.
    virtual void SessionStarted(uint64_t /*plannedBytes*/) {}
    // Each packet the device acknowledged: what a job's progress is drawn from.
    virtual void Progress(const download::ProgressEvent& /*event*/) {}
    // Plain facts for the user: the device used, warnings.
    virtual void Note(const std::string& /*text*/) {}
};

struct JobResult {
    download::DownloadReport report;
    std::string port;          // the port the device answered on last
    uint8_t deviceModel = 0;
    bool answered = false;     // the device answered the first reading of its versions
    std::vector<download::PlanItem> plan;  // the firmware components always; with a dry run all of them
    bool refused = false;        // --no-downgrade stopped the run before it began
    bool ran = false;            // the session ran (not a dry run, not refused)
};

JobResult RunDownloadJob(const JobImage& image, const JobSettings& settings, IJobOutput& out);

}  // namespace ostra::app
