// -v: a timestamped line per step of every exchange on standard error; -vv adds hex dumps. One trace
// per port, so lines of several devices tell which device they belong to.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

namespace ostra::cli {

class CCliTrace : public serial::ISerialTrace {
public:
    // label: the device the trace is for ("" for the only one).
    CCliTrace(int verbosity, std::string label = {}) : m_verbosity(verbosity), m_label(std::move(label)) {}
    ~CCliTrace() override { Flush(); }

    void Opened(const std::string& port, uint32_t baud, serial::SpResult result) override;
    void Closed(const std::string& port) override;
    void Wrote(const uint8_t* bytes, uint32_t count) override;
    void Read(const uint8_t* bytes, uint32_t got, uint32_t count, uint32_t waitedMs) override;
    void Purged() override;
    void Scanned(const serial::ScanNote& note) override;

    // What a run of bytes is, in words: a word, ACK, NAK, the wake-up, a data frame with its checksum.
    static std::string Describe(const uint8_t* bytes, size_t count);

private:
    void Line(const std::string& text);
    // Single-byte writes make up words and frames; they are shown together.
    void Flush();

    int m_verbosity;
    std::string m_label;
    std::string m_port;
    std::vector<uint8_t> m_pending;
};

}  // namespace ostra::cli
