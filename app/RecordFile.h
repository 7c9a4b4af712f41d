// The record file read back: its lines as the station wrote them, and whatever else a crash, a full
// disk or a hand left in it passed by and told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/RecordReader.h"

namespace ostra::app {

// A record line is some hundred bytes; one past this is no record line, and is never held whole.
constexpr size_t RECORD_MAX_LINE_BYTES = 1024 * 1024;
// The outcomes held at once (some 4 KB each in memory, 400 MB for all): past them the reader stops
// and says so.
constexpr size_t RECORD_MAX_OUTCOMES = 100000;
// Deeper than any record line nests (an outcome, its failure or versions).
constexpr int RECORD_MAX_DEPTH = 16;
// The lines passed by that are named one by one; the rest are only counted.
constexpr size_t RECORD_SKIPS_NAMED = 5;

struct RecordSkip {
    uint64_t line = 0;  // from 1
    std::string why;
};

struct RecordFileReport {
    uint64_t lines = 0;    // blank ones included
    uint64_t skipped = 0;  // lines that are no outcome
    std::vector<RecordSkip> firstSkips;
};

struct RecordFileLimits {
    size_t maxLineBytes = RECORD_MAX_LINE_BYTES;
    size_t maxOutcomes = RECORD_MAX_OUTCOMES;
};

// A record file of JSON lines. A line is an outcome when it is a JSON object with a "time" (a UTC
// time) and a "result" text; any other line is passed by and reported, blank lines silently. The file
// fails only when it cannot be read, or when it has lines and none is an outcome.
class CRecordFileReader : public IRecordReader {
public:
    // keep, when given, picks the outcomes held: the others are passed by as they are read.
    explicit CRecordFileReader(std::string path, std::function<bool(const nlohmann::json&)> keep = {},
                               RecordFileLimits limits = {});

    bool ReadAll(std::vector<nlohmann::json>& outcomes, std::string& why) override;
    // What the last ReadAll passed by.
    const RecordFileReport& Report() const { return m_report; }

private:
    // False when the outcomes held reach the limit.
    bool TakeLine(std::string& line, bool cutByEnd, bool overlong, std::vector<nlohmann::json>& outcomes);
    void Skip(const std::string& why);

    std::string m_path;
    std::function<bool(const nlohmann::json&)> m_keep;
    RecordFileLimits m_limits;
    RecordFileReport m_report;
    uint64_t m_outcomeLines = 0;  // kept or not
};

}  // namespace ostra::app
