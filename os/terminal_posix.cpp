#include "os/Terminal.h"

#include <ctime>
#include <unistd.h>

namespace ostra::os {

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool ToLocalTime(long long secondsSinceEpoch, struct tm& local)
{
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    return localtime_r(&t, &local) != nullptr;
}

}  // namespace ostra::os
