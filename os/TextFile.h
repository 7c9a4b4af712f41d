// Whole small files the tool keeps beside itself (the settings file), and the working directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ostra::os {

#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// The file's bytes; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file's bytes, creating it if needed. Where the folder allows, the new contents go
// to a file beside it that then takes its place, so no reader sees half of it.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// Opens the file for reading without sharing, creating it empty if missing, never truncating, and
// closes it again. Failure is not reported.
void CreateIfAbsent(const std::string& path);

// The working directory, when it fits in maxChars characters including a terminator.
std::optional<std::string> CurrentDirectory(size_t maxChars);

}  // namespace ostra::os
