// The settings file: an INI reader and writer that behaves like the private-profile functions
// (section and key names matched without regard to letter case, values cut to the read buffer,
// values replaced in place, other sections and keys kept).
#pragma once

#include <cstddef>
#include <string>

constexpr const char* INI_FILE_NAME = "VantrelOstraToolv00.ini";
constexpr size_t MAX_PATH_CHARS = 260;  // path buffers, terminator included

// An empty path reads every default and writes nothing.
std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             size_t bufferSize, const std::string& path);
int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path);
bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path);

// Creates the settings file by its bare name in the working directory if missing; never truncates.
void CreateSettingsFile();
// The working directory joined with the file name; empty when that does not fit in MAX_PATH_CHARS.
std::string BuildIniPath();
