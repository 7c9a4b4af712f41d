// Claims of ports across processes on POSIX systems, reached directly by tests.
#pragma once

#include <string>

namespace serial_posix {

// The system's lock directory: OSTRA_LOCK_DIR, else /run/lock.
std::string LockDir();
// The name claim files start with, followed by the claim's key ('/' as '_').
constexpr char CLAIM_FILE_PREFIX[] = "LCK..";

// The device a port's path stands for: "char-MAJOR-MINOR" for a character device, whatever link or
// path leads to it; otherwise the resolved path, or the path as given when it resolves to nothing.
std::string ClaimKey(const std::string& port);

// Claims of ports across processes, by key: lock files in lockDir (the system's lock directory when
// empty).
std::string ClaimFilePath(const std::string& key, const std::string& lockDir = {});
long ClaimHolder(const std::string& key, const std::string& lockDir = {});
bool Claim(const std::string& key, long& holder, const std::string& lockDir = {});
void ReleaseClaim(const std::string& key, const std::string& lockDir = {});

}  // namespace serial_posix
