#include <chrono>
#include <cstdio>
#include <ctime>

#include "os/Terminal.h"

namespace {
constexpr int MS_PER_S = 1000;
}

std::string LocalTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % MS_PER_S;
    std::tm local{};
    char buf[40] = "";
    size_t n = 0;
    if (ToLocalTime(seconds, local))
        n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}
