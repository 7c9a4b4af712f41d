#include "os/Clock.h"

#include <windows.h>

namespace ostra::os {

namespace {
class Win32Clock : public IClock {
public:
    uint32_t TickMs() override { return ::GetTickCount(); }
    void SleepMs(uint32_t ms) override { ::Sleep(ms); }
};
}  // namespace

IClock& SystemClock()
{
    static Win32Clock clock;
    return clock;
}

}  // namespace ostra::os
