// "Start Download" without a window: read the image, read the device's versions, send what differs,
// read the versions again after success. The command line runs it, one job per device.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "download/DownloadSession.h"
#include "link/Queries.h"

// The image a job sends: read from its file by the job, or already read and shared by several jobs.
struct JobImage {
    std::string path;
    const IImageBytes* bytes = nullptr;
};

struct JobSettings {
    std::vector<std::string> ports;  // empty: the system's list
    bool recovery = false;
    bool log = false;
    std::string logPath = TRANSFER_LOG_NAME;
    const std::atomic<bool>* stop = nullptr;               // set: no further packet, no further exchange
    std::function<void(const ScanNote&)> scanObserver;      // what each scan found, for diagnostics
};

// Everything a job shows, on the job's thread.
class IJobOutput {
public:
    virtual ~IJobOutput() = default;
    virtual void Status(const std::string& text) = 0;
    virtual void ProgressRange(uint16_t lower, uint16_t upper) = 0;
    virtual void ProgressPos(int pos) = 0;
    virtual void Sent(const std::string& /*component*/) {}
    // Message boxes: the inspection's and the end of the run's.
    virtual void Message(const std::string& text, bool errorIcon) = 0;
    // The session is about to run (its counts can be read from then on, from any thread).
    virtual void SessionStarted(const CDownloadSession& /*session*/) {}
};

struct JobResult {
    DownloadReport report;
    std::string port;          // the port the device answered on last
    uint8_t deviceModel = 0;
    bool answered = false;     // the device answered the first reading of its versions
};

JobResult RunDownloadJob(const JobImage& image, const JobSettings& settings, IJobOutput& out);
