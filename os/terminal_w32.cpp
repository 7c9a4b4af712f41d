#include "os/Terminal.h"

#include <chrono>
#include <ctime>
#include <io.h>

#define LOCALTIME(t, tm) localtime_s(tm, t)

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

namespace {
constexpr int MS_PER_S = 1000;
}

std::string LocalTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % MS_PER_S;
    std::tm local{};
    LOCALTIME(&t, &local);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}
