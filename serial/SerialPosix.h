// Claims of ports across processes on POSIX systems, reached directly by tests.
#pragma once

#include <string>

namespace serial_posix {

// The system's lock directory: OSTRA_LOCK_DIR, else /run/lock.
std::string LockDir();
// The name claim files start with, followed by the port's name ('/' as '_').
constexpr char CLAIM_FILE_PREFIX[] = "LCK..";
// Claims of ports across processes: lock files in lockDir (the system's lock directory when empty).
std::string ClaimFilePath(const std::string& port, const std::string& lockDir = {});
long ClaimHolder(const std::string& port, const std::string& lockDir = {});
bool Claim(const std::string& port, long& holder, const std::string& lockDir = {});
void ReleaseClaim(const std::string& port, const std::string& lockDir = {});

}  // namespace serial_posix
