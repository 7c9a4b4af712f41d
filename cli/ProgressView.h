// One device's progress as the command line shows it: the component under way, its percent by the
// packets the device acknowledged, and the line's rate measured from them. The single download and
// --each draw it in their own layouts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "download/DownloadSession.h"

namespace ostra::cli {

class CProgressView {
public:
    using Clock = std::chrono::steady_clock;

    // A new status text; false when it is the one already under way.
    bool Component(const std::string& text);
    // A packet acknowledged; the step of PERCENT_STEP the component reached when past the last one
    // said, else -1.
    int Acked(const download::ProgressEvent& event, Clock::time_point now);

    const std::string& Name() const { return m_component; }
    bool Shown() const { return !m_component.empty() && m_last.packets > 0; }
    // Of the component under way.
    int Percent() const;
    // "12.3 KiB/s" and "0:42 left" once a span is measured; empty before.
    std::string Rate(Clock::time_point now) const;
    std::string Left(Clock::time_point now) const;
    // Every component together by the bytes acknowledged, of what the run plans to send; -1 without a plan.
    int TotalPercent(uint64_t plannedBytes) const;

    static constexpr int PERCENT_STEP = 10;

private:
    double Seconds(Clock::time_point now) const;

    std::string m_component;
    int m_lastStep = -1;
    download::ProgressEvent m_first{}, m_last{};
    bool m_measuring = false;
    Clock::time_point m_start{};
    uint64_t m_bytes = 0;  // of the whole run
};

}  // namespace ostra::cli
