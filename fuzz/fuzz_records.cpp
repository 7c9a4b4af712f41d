// The record file read back: whatever a file holds, every line is an outcome or passed by (none
// lost, none counted twice), every outcome has its time and result, the bounds hold, and the summary
// adds up to the outcomes it was given.
//
// Input: the file's bytes. The filter's --since is the first line's text when it is a time.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/Records.h"
#include "fuzz/FuzzSupport.h"

using namespace ostra;

namespace {

// Small bounds, so that the fuzzer reaches them.
constexpr size_t LINE_LIMIT = 512;
constexpr size_t OUTCOME_LIMIT = 64;
// The times the record's form can write: years 0000 to 9999.
constexpr long long FIRST_WRITABLE = -62167219200;  // 0000-01-01T00:00:00Z
constexpr long long LAST_WRITABLE = 253402300799;   // 9999-12-31T23:59:59Z

const std::string& FilePath()
{
    static const std::string path = [] {
        std::random_device rd;
        auto dir = std::filesystem::temp_directory_path() / ("ostra-fuzz-records-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        return (dir / "record.jsonl").string();
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream f(FilePath(), std::ios::binary | std::ios::trunc);
        f.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const std::string first = input.substr(0, input.find('\n'));
    if (const std::optional<app::RecordTime> t = app::ParseRecordTime(first)) {
        // A time read back from how the record writes it is the same second.
        const std::optional<app::RecordTime> again = app::ParseRecordTime(app::FormatRecordTime(t->seconds));
        fuzz::Check(t->seconds < FIRST_WRITABLE || t->seconds > LAST_WRITABLE ||
                        (again && again->seconds == t->seconds),
                    "a time written is read back otherwise", first);
    }
    app::RecordFilter filter;
    std::string error;
    const bool since = app::SetRecordSince(filter, first, error);

    app::CRecordFileReader reader(FilePath(), [&](const nlohmann::json& o) { return filter.Matches(o); },
                             {LINE_LIMIT, OUTCOME_LIMIT});
    std::vector<nlohmann::json> outcomes;
    std::string why;
    const bool read = reader.ReadAll(outcomes, why);
    const app::RecordFileReport& report = reader.Report();
    fuzz::Check(read || !why.empty(), "failed without a reason");
    fuzz::Check(report.skipped <= report.lines && outcomes.size() + report.skipped <= report.lines,
                "more lines counted than the file has");
    fuzz::Check(report.firstSkips.size() == std::min<uint64_t>(report.skipped, app::RECORD_SKIPS_NAMED),
                "skips named otherwise than counted");
    fuzz::Check(outcomes.size() <= OUTCOME_LIMIT, "more outcomes held than the bound");
    if (!read)
        return 0;
    const size_t lineEnds = size_t(std::count(input.begin(), input.end(), '\n'));
    fuzz::Check(report.lines == lineEnds + (input.empty() || input.back() == '\n' ? 0 : 1), "lines miscounted");
    for (const nlohmann::json& o : outcomes) {
        fuzz::Check(o.is_object() && app::RecordSeconds(o) && !app::RecordText(o, "result").empty(),
                    "an outcome without its time");
        fuzz::Check(!since || *app::RecordSeconds(o) >= *filter.since, "an outcome before --since");
    }
    const app::RecordSummary s = app::SummariseRecords(outcomes);
    size_t counted = 0, failed = 0, byKind = 0, byPosition = 0;
    for (const auto& [word, count] : s.results) {
        counted += count;
        if (word == "failed")
            failed = count;
    }
    for (const auto& [kind, count] : s.failuresByKind)
        byKind += count;
    for (const app::RecordPositionCount& p : s.failuresByPosition)
        byPosition += p.failed;
    fuzz::Check(counted == outcomes.size() && byKind == failed && byPosition == failed, "the summary does not add up");
    fuzz::Check(!s.devicesPerHour || (s.hours > 0 && *s.devicesPerHour > 0), "a rate without a span");
    return 0;
}
