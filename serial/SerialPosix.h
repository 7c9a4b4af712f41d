// Claims of ports across processes on POSIX systems, reached directly by tests.
#pragma once

#include <string>

namespace serial_posix {

// Claims of ports across processes: lock files in lockDir (the system's lock directory when empty).
std::string ClaimFilePath(const std::string& port, const std::string& lockDir = {});
long ClaimHolder(const std::string& port, const std::string& lockDir = {});
bool Claim(const std::string& port, long& holder, const std::string& lockDir = {});
void ReleaseClaim(const std::string& port, const std::string& lockDir = {});

}  // namespace serial_posix
