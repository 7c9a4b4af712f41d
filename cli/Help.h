// Help texts of the command line, and its usage errors.
#pragma once

#include <string>

namespace ostra::cli {

extern const char* const HELP_MAIN;
extern const char* const HELP_INFO;
extern const char* const HELP_VERSIONS;
extern const char* const HELP_WATCH;
extern const char* const HELP_DOWNLOAD;
extern const char* const HELP_STATION;
extern const char* const HELP_PORTS;
extern const char* const HELP_DOCTOR;
extern const char* const HELP_RECORDS;

// The program's version.
const char* ToolVersion();

// Says what was wrong and how to call the command, on standard error; with --json also the error
// object on standard output. Returns the exit status of a usage error (2).
int UsageError(const char* command, const std::string& error, const char* help, bool json);

// The error object of a command that could not do its work.
void PrintJsonError(const std::string& message);

// Exit statuses every command shares.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;         // also a file that cannot be read
constexpr int EXIT_NOT_CORRECT = 2;   // an image that is not correct

}  // namespace ostra::cli
