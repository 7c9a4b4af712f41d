// The station's record: one JSON object per line for each device's outcome.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Station.h"
#include "os/File.h"

namespace ostra::app {

// The outcome as one line of JSON, without its line end.
std::string RecordLine(const StationOutcome& outcome, const StationImage& image);

// Where the record's bytes go: the record file, or a stand-in that fills up when a test says.
class IRecordFile {
public:
    virtual ~IRecordFile() = default;
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The system's reason of the last call that failed.
    virtual std::string Why() const = 0;
    // Up to count bytes at the end: fewer when the disk fills up or a write fails.
    virtual size_t Write(const void* data, size_t count) = 0;
    virtual bool Sync() = 0;
    virtual bool Size(uint64_t& size) = 0;
    virtual bool CutTo(uint64_t size) = 0;
    // Keeps other programs appending to the same file off a line while it is written or cut back.
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    // Whether what the file holds ends with a whole line (or it is empty).
    virtual bool EndsWhole() = 0;
};

// The record: each line written whole and on the disk, or not at all. A line that cannot be kept
// (a full disk, a failing drive) stays pending, with the lines after it, until a retry keeps them
// all in order. Safe to use from several threads.
class CStationRecord : public IOutcomeRecord {
public:
    CStationRecord();
    explicit CStationRecord(std::unique_ptr<IRecordFile> file);
    ~CStationRecord();

    // False, with the system's reason, when the file cannot be opened for appending or does not take
    // what is written to it. Lines pending from before stay pending: the next retry writes them here.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const;
    void Close();

    // Queues line after those pending and writes them: true when every line is kept.
    bool Keep(const std::string& line);
    // A file's lines carry no id.
    bool Keep(const std::string& line, const std::string& /*id*/) override { return Keep(line); }
    bool Retry() override;
    size_t Pending() const override;
    std::vector<std::string> PendingLines() const override;
    std::string Why() const override;
    // The whole lines the file holds from offset on, and where each ends.
    bool ReadFrom(uint64_t offset, std::vector<std::string>& lines, std::vector<uint64_t>& ends);
    // Empties the file when it is size bytes long and nothing is pending: every line it held was
    // taken elsewhere. False when it is not emptied.
    bool EmptyIfSize(uint64_t size);

private:
    bool WritePending();
    bool AppendWhole(const std::string& line);

    std::unique_ptr<IRecordFile> m_file;
    std::string m_path;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_pending;
    std::string m_why;
};

}  // namespace ostra::app
