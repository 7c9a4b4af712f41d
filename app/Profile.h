// The settings file. On Windows the system's private-profile functions read and write it; elsewhere
// an INI reader and writer of our own behaves like them, so that one file serves both builds:
// section and key names matched without regard to letter case, values cut to the read buffer,
// values replaced in place, other sections and keys kept; a file in UTF-16 (byte-order mark) or
// with a UTF-8 byte-order mark is read and written back in its own encoding; a new file gets CRLF
// line ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ostra::app {

constexpr const char* INI_FILE_NAME = "VantrelOstraToolv00.ini";
// The last accepted image: its full path and its name.
constexpr const char* LATEST_SECTION = "latest_file";
constexpr const char* LATEST_PATH_KEY = "FILE_PATH";
constexpr const char* LATEST_NAME_KEY = "FILE_NAME";
constexpr size_t MAX_PATH_CHARS = 260;  // path buffers, terminator included
// The longest path either platform names (Windows with its long-path prefix); a file the tool could
// open has a path no longer than this.
constexpr size_t LONGEST_PATH_CHARS = 32767;

// The platform's functions. An empty path reads every default and writes nothing.
std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             size_t bufferSize, const std::string& path);
int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& path);
bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& path);
// The value whole, however long up to maxChars; nullopt when it is longer. For values that are of
// no use cut (paths): the buffer grows until the value fits.
std::optional<std::string> ProfileGetWholeString(const std::string& section, const std::string& key,
                                                 const std::string& def, size_t maxChars, const std::string& path);

// Our own reader and writer, on every platform (the above where the system has none). Texts are in
// the narrow encoding of the platform's file names; the values of a UTF-16 file are given as UTF-8.
std::string IniGetString(const std::string& section, const std::string& key, const std::string& def,
                         size_t bufferSize, const std::string& path);
int IniGetInt(const std::string& section, const std::string& key, int def, const std::string& path);
bool IniWriteString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& path);

// Creates the settings file by its bare name in the working directory if missing; never truncates.
void CreateSettingsFile();
// The working directory joined with the file name; empty when that does not fit in MAX_PATH_CHARS.
std::string BuildIniPath();

}  // namespace ostra::app
