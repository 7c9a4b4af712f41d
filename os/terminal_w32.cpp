#include "os/Terminal.h"

#include <ctime>
#include <io.h>

namespace ostra::os {

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

bool ToLocalTime(long long secondsSinceEpoch, struct tm& local)
{
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    return localtime_s(&local, &t) == 0;
}

}  // namespace ostra::os
