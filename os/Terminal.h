// What the command line needs of the console: whether an output stream goes to a terminal (a live
// progress line then makes sense), and the local time for its timestamped lines.
#pragma once

#include <cstdio>
#include <string>

namespace ostra::os {

bool IsTerminal(std::FILE* stream);
// "2026-12-16 05:35:44.123", local time.
std::string LocalTimestamp();
// "2026-12-16T10:32:45Z", UTC to the second, as the station's record writes it.
std::string UtcTimestamp();
// seconds since 1970 (UTC) the same way: "2026-12-16T10:32:45Z".
std::string UtcTimestampOf(long long seconds);
// The platform's conversion to local time, for LocalTimestamp.
bool ToLocalTime(long long secondsSinceEpoch, struct tm& local);

}  // namespace ostra::os
