// The station's record: one JSON object per line for each device's outcome.
#pragma once

#include <string>

#include "app/Station.h"
#include "os/File.h"

// The outcome as one line of JSON, without its line end.
std::string RecordLine(const StationOutcome& outcome, const StationImage& image);

// Appends lines to the record file: each line one write, on the disk before Append returns.
class CStationRecord {
public:
    // False, with the reason, when the file cannot be opened for appending.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const { return m_file.IsOpen(); }
    bool Append(const std::string& line);
    void Close() { m_file.Close(); }

private:
    AppendFile m_file;
};
