// A clock that moves only when told to, or when something sleeps on it: waits cost no real time.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/Clock.h"

namespace ostra::sim {

class FakeClock final : public os::IClock {
public:
    // startTick: the first TickMs(), e.g. just below the 32-bit wrap.
    explicit FakeClock(uint32_t startTick = 0) : m_start(startTick) {}

    uint32_t TickMs() override { return m_start + static_cast<uint32_t>(m_now.load()); }
    void SleepMs(uint32_t ms) override { Advance(ms); }

    // Milliseconds since construction; does not wrap.
    uint64_t Now() const { return m_now.load(); }
    void Advance(uint64_t ms) { m_now += ms; }
    // Never backwards.
    void AdvanceTo(uint64_t t)
    {
        uint64_t now = m_now.load();
        while (now < t && !m_now.compare_exchange_weak(now, t)) {
        }
    }
    // Makes TickMs() read tick now, without moving Now().
    void SetTick(uint32_t tick) { m_start = tick - static_cast<uint32_t>(m_now.load()); }

private:
    std::atomic<uint32_t> m_start;
    std::atomic<uint64_t> m_now{0};
};

}  // namespace ostra::sim
