// The system's own private-profile (INI) functions, on systems that have them (Windows).
#pragma once

#include <cstddef>
#include <string>

namespace ostra::os {

#ifdef _WIN32
constexpr bool HAS_SYSTEM_PROFILE = true;
#else
constexpr bool HAS_SYSTEM_PROFILE = false;
#endif

// Only where HAS_SYSTEM_PROFILE; the path must not be empty (an empty one means the system's own file).
std::string SystemProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                                   size_t bufferSize, const std::string& path);
int SystemProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path);
bool SystemProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                              const std::string& path);

}  // namespace ostra::os
