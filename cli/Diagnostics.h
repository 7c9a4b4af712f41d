// What the command line says on standard error about the ports it tried and why work failed. The
// window keeps its own texts; none of this reaches it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Json.h"
#include "download/DownloadSession.h"
#include "serial/SerialPort.h"

namespace ostra::cli {

class CScanDiagnostics {
public:
    // Says what a port did whenever that changes: cannot be opened, in use, no announcement, answered.
    void operator()(const serial::ScanNote& note);
    // The ports tried, in the order first tried.
    std::vector<std::string> Tried() const;
    bool AnyAnswered() const;
    // "no device answered on A, B" (or "no serial port to scan").
    std::string NoDeviceLine() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, serial::ScanNote> m_last;
};

// With --position patterns: ports becomes the ports named and those at a matching position; false,
// having said so on standard error (and as JSON on standard output with json), when that leaves none.
bool SelectByPosition(const char* command, const std::vector<std::string>& positions, bool json,
                      std::vector<std::string>& ports);

// Why a download did not complete, in plain words and where: "failed in UI at packet 3: ...", or
// "interrupted in UI at packet 3". The same failure feeds the JSON.
std::string FailureLine(const download::Failure& failure);
// The JSON "failure" object of a run: null when it completed.
json::Value FailureJson(const download::Failure& failure);

}  // namespace ostra::cli
