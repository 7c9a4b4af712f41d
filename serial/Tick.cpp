/*
 * Cuts the monotonic clock down to wrapping 32-bit milliseconds, so setting the wall clock does
 * not move it, and adds an atomic offset.
 */
#include "serial/Tick.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint32_t> g_tickOffset{0};
}

uint32_t GetTickCount()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + g_tickOffset.load(std::memory_order_relaxed);
}

void SetTickOffsetForTest(uint32_t offset)
{
    g_tickOffset.store(offset, std::memory_order_relaxed);
}
