#include <chrono>
#include <cstdio>
#include <ctime>

#include "os/Terminal.h"

namespace ostra::os {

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
    // When the conversion fails, n stays 0 and the text is only the milliseconds, such as ".123".
    if (ToLocalTime(seconds, local))
        n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

std::string UtcTimestampOf(long long seconds)
{
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buf;
}

std::string UtcTimestamp()
{
    using namespace std::chrono;
    return UtcTimestampOf(floor<seconds>(system_clock::now()).time_since_epoch().count());
}

}  // namespace ostra::os
