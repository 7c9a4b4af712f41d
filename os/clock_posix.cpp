#include "os/Clock.h"

#include <cerrno>
#include <ctime>

namespace ostra::os {

namespace {

constexpr uint64_t MS_PER_S = 1000;
constexpr uint64_t NS_PER_MS = 1000000;

uint64_t MonotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * MS_PER_S + static_cast<uint64_t>(ts.tv_nsec) / NS_PER_MS;
}

class PosixClock final : public IClock {
public:
    // Cutting to 32 bits makes the count wrap after about 49.7 days.
    uint32_t TickMs() override { return static_cast<uint32_t>(MonotonicMs()); }

    void SleepMs(uint32_t ms) override
    {
        // 2500 ms becomes 2 s and 500000000 ns, as nanosleep refuses a full second in tv_nsec.
        timespec left{static_cast<time_t>(ms / MS_PER_S), static_cast<long>((ms % MS_PER_S) * NS_PER_MS)};
        // A signal cuts the sleep short; the rest is slept.
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

IClock& SystemClock()
{
    static PosixClock clock;
    return clock;
}

}  // namespace ostra::os
