// The millisecond tick counter and sleeping, behind one seam so that dialogues can run on a fake
// clock in tests and fuzzers.
#pragma once

#include <cstdint>

namespace ostra::os {

class IClock {
public:
    virtual ~IClock() = default;
    // 32 bits, wrapping; only unsigned differences are meaningful.
    virtual uint32_t TickMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The operating system's clock.
IClock& SystemClock();

}  // namespace ostra::os
