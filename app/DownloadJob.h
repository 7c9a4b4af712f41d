// "Start Download" without a window: read the image, read the device's versions, send what differs,
// read the versions again after success. The command line runs it, one job per device.
#pragma once

#include <string>
#include <vector>

#include "download/DownloadSession.h"
#include "link/Queries.h"

struct JobSettings {
    std::vector<std::string> ports;  // empty: the system's list
    bool recovery = false;
    bool log = false;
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
    // The session is about to run (its counts can be read from then on).
    virtual void SessionStarted(const CDownloadSession& /*session*/) {}
};

struct JobResult {
    DownloadReport report;
    std::string port;     // the port the device answered on last
    uint8_t deviceModel = 0;
};

JobResult RunDownloadJob(const std::string& imagePath, const JobSettings& settings, IJobOutput& out);
