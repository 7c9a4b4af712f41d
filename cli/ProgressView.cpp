#include "cli/ProgressView.h"

#include <algorithm>
#include <cstdio>

namespace ostra::cli {

namespace {

// A span shorter than this says nothing of the line's rate.
constexpr double MIN_SPAN_SECONDS = 0.2;
constexpr double KIB = 1024.0;

std::string Duration(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

bool CProgressView::Component(const std::string& text)
{
    if (text == m_component)
        return false;
    m_component = text;
    m_lastStep = -1;
    m_measuring = false;
    m_last = {};
    return true;
}

int CProgressView::Acked(const download::ProgressEvent& event, Clock::time_point now)
{
    m_bytes = event.bytesAcked;
    m_last = event;
    if (!m_measuring) {
        // The span starts at the first packet acknowledged: the set-up before it is not the line's rate.
        m_measuring = true;
        m_first = event;
        m_start = now;
    }
    if (!Shown())
        return -1;
    const int step = Percent() / PERCENT_STEP;
    if (step <= m_lastStep)
        return -1;
    m_lastStep = step;
    return step * PERCENT_STEP;
}

int CProgressView::Percent() const
{
    if (m_last.packets == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(100, 100 * (uint64_t{m_last.packet} + 1) / m_last.packets));
}

double CProgressView::Seconds(Clock::time_point now) const
{
    return m_measuring ? std::chrono::duration<double>(now - m_start).count() : 0;
}

std::string CProgressView::Rate(Clock::time_point now) const
{
    const double seconds = Seconds(now);
    const uint64_t bytes = m_last.bytesAcked - m_first.bytesAcked;
    if (seconds <= MIN_SPAN_SECONDS || bytes == 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB/s", bytes / seconds / KIB);
    return text;
}

std::string CProgressView::Left(Clock::time_point now) const
{
    const double seconds = Seconds(now);
    const uint32_t done = m_last.packet - m_first.packet;
    if (seconds <= MIN_SPAN_SECONDS || done == 0)
        return "";
    // Packets count from 0: with 100 in all, the first measured at 0 and the last at 24 after 12
    // s, 75 are left, and 75 * 12 / 24 = 37.5 s reads "0:38 left".
    const uint32_t left = m_last.packets > m_last.packet + 1 ? m_last.packets - m_last.packet - 1 : 0;
    return Duration(left * seconds / done) + " left";
}

int CProgressView::TotalPercent(uint64_t plannedBytes) const
{
    if (plannedBytes == 0)
        return -1;
    return static_cast<int>(std::min<uint64_t>(100, 100 * m_bytes / plannedBytes));
}

}  // namespace ostra::cli
