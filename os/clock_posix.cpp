// Temporary until the platform clock lands.
#include "os/Clock.h"

#include <ctime>

namespace {
class PosixClock : public IClock {
public:
    uint32_t TickMs() override
    {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
    }
    void SleepMs(uint32_t ms) override
    {
        timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (::nanosleep(&ts, &ts) != 0) {
        }
    }
};
}  // namespace

IClock& SystemClock()
{
    static PosixClock clock;
    return clock;
}
