// A station's record looked at afterwards: where it is read from, which outcomes are asked for, and
// what they add up to.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/RecordFile.h"
#include "app/RecordReader.h"

namespace ostra::app {

// The results a record line holds, in the order they are counted.
extern const std::vector<std::string> RECORD_RESULTS;  // completed, up-to-date, refused, failed

// A time in ISO 8601 as seconds since 1970, UTC: "2026-12-16T10:32:45Z" as the record writes it, with
// a blank for the 'T', minutes alone, a fraction of a second, or an offset ("+02:00", "-0500"); no
// zone means UTC. A date alone ("2026-12-16") is that day's first second.
struct RecordTime {
    long long seconds = 0;
    bool fraction = false;  // there was more than whole seconds
    bool dateOnly = false;
};
std::optional<RecordTime> ParseRecordTime(const std::string& text);
// 2026-12-16T10:32:45Z.
std::string FormatRecordTime(long long seconds);

// The record line's value at key (or at key.inner); null when it has none.
const nlohmann::json* RecordValue(const nlohmann::json& outcome, const char* key, const char* inner = nullptr);
// The record line's text at key (or at key.inner), empty when it is absent or not a text.
std::string RecordText(const nlohmann::json& outcome, const char* key, const char* inner = nullptr);
// The record line's time; nullopt when it has none.
std::optional<long long> RecordSeconds(const nlohmann::json& outcome);

// The outcomes asked for: each list matches any of its entries, and an empty one everything.
struct RecordFilter {
    std::optional<long long> since, until;  // seconds since 1970, both included
    std::vector<std::string> usbSerials;    // exact
    std::vector<std::string> positions;     // patterns, as the station's --position takes them
    std::vector<std::string> results;       // words of RECORD_RESULTS

    bool Matches(const nlohmann::json& outcome) const;
};
// From the texts of the command line; false with a message fit for a usage error. A date alone ends
// the span at the end of that day.
bool SetRecordSince(RecordFilter& filter, const std::string& text, std::string& error);
bool SetRecordUntil(RecordFilter& filter, const std::string& text, std::string& error);
bool AddRecordResult(RecordFilter& filter, const std::string& word, std::string& error);

// A SOURCE: a path, or a PostgreSQL connection string (postgresql://... or postgres://...).
bool IsDatabaseSource(const std::string& source);
// What a message calls the source: its path, or "the database" (a connection string may hold a
// password).
std::string RecordSourceName(const std::string& source);

struct RecordSource {
    std::unique_ptr<IRecordReader> reader;
    const RecordFileReport* fileReport = nullptr;  // what a file passed by; null for a database
};
RecordSource OpenRecordSource(const std::string& source, const RecordFilter& filter);

// The source's outcomes that the filter matches, oldest first. False, with the source's reason.
bool ReadRecords(IRecordReader& reader, const RecordFilter& filter, std::vector<nlohmann::json>& outcomes,
                 std::string& why);

struct RecordPositionCount {
    std::string position;  // empty for the ports off USB, each counted by its port
    std::string place;     // the last one recorded there
    std::string port;      // only where there is no position
    size_t failed = 0, outcomes = 0;
};

struct RecordSummary {
    size_t outcomes = 0;
    std::string first, last;  // the earliest and the latest outcome's time; empty for none
    // From the first device's start (its outcome's time less its seconds) to the last outcome.
    double hours = 0;
    std::optional<double> devicesPerHour;  // none over an empty span
    std::vector<std::pair<std::string, size_t>> results;         // RECORD_RESULTS, then any other word
    std::vector<std::pair<std::string, size_t>> failuresByKind;  // most first
    std::vector<RecordPositionCount> failuresByPosition;        // where any failed, most first
};
RecordSummary SummariseRecords(const std::vector<nlohmann::json>& outcomes);

}  // namespace ostra::app
