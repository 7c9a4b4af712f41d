#include "app/Records.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <tuple>

#include "app/RecordDatabase.h"
#include "os/Terminal.h"
#include "serial/Position.h"

namespace ostra::app {

using nlohmann::json;

const std::vector<std::string> RECORD_RESULTS = {"completed", "up-to-date", "refused", "failed"};

namespace {

constexpr long long SECONDS_PER_MINUTE = 60;
constexpr long long SECONDS_PER_HOUR = 3600;
constexpr long long SECONDS_PER_DAY = 86400;
constexpr int MAX_OFFSET_HOURS = 23;
constexpr int MAX_MINUTE = 59;
constexpr int MAX_HOUR = 23;
// A device's time past a day is no time the station measured; its start is then its outcome's time.
constexpr double MAX_DEVICE_SECONDS = SECONDS_PER_DAY;
constexpr const char* RESULT_FAILED = "failed";
constexpr const char* NO_KIND = "(no kind)";

const char* const DATABASE_SCHEMES[] = {"postgresql://", "postgres://"};

// n decimal digits at text[at], as a number.
bool Digits(const std::string& text, size_t at, size_t n, int& value)
{
    if (at + n > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

// The offset from UTC at text[at] ("Z", "+02:00", "+0200", "+02"), in seconds to add to the local time
// for UTC; false when it is none of those or does not reach the end.
bool ParseZone(const std::string& text, size_t at, long long& toUtc)
{
    toUtc = 0;
    if (at == text.size())
        return true;
    if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size())
        return true;
    if (text[at] != '+' && text[at] != '-')
        return false;
    const long long sign = text[at] == '+' ? -1 : 1;
    int hours = 0, minutes = 0;
    size_t i = at + 1;
    if (!Digits(text, i, 2, hours) || hours > MAX_OFFSET_HOURS)
        return false;
    i += 2;
    if (i < text.size()) {
        if (text[i] == ':')
            ++i;
        if (!Digits(text, i, 2, minutes) || minutes > MAX_MINUTE || i + 2 != text.size())
            return false;
    }
    toUtc = sign * (hours * SECONDS_PER_HOUR + minutes * SECONDS_PER_MINUTE);
    return true;
}

const json* Member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string PositionKey(const json& outcome)
{
    const std::string position = RecordText(outcome, "position");
    // Ports off USB have no position: each is its own place on the bench.
    return position.empty() ? "\n" + RecordText(outcome, "port") : position;
}

}  // namespace

std::optional<RecordTime> ParseRecordTime(const std::string& text)
{
    int y = 0, mo = 0, d = 0;
    if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
        !Digits(text, 8, 2, d))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
    if (!date.ok())
        return std::nullopt;
    RecordTime t;
    t.seconds = static_cast<long long>(sys_days(date).time_since_epoch().count()) * SECONDS_PER_DAY;
    if (text.size() == 10) {
        t.dateOnly = true;
        return t;
    }
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::nullopt;
    int h = 0, mi = 0, s = 0;
    size_t i = 11;
    if (!Digits(text, i, 2, h) || h > MAX_HOUR || i + 2 >= text.size() || text[i + 2] != ':' ||
        !Digits(text, i + 3, 2, mi) || mi > MAX_MINUTE)
        return std::nullopt;
    i += 5;
    if (i < text.size() && text[i] == ':') {
        if (!Digits(text, i + 1, 2, s) || s > MAX_MINUTE)
            return std::nullopt;
        i += 3;
        if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
            const size_t from = ++i;
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                t.fraction = t.fraction || text[i] != '0';
            if (i == from)
                return std::nullopt;
        }
    }
    long long toUtc = 0;
    if (!ParseZone(text, i, toUtc))
        return std::nullopt;
    t.seconds += h * SECONDS_PER_HOUR + mi * SECONDS_PER_MINUTE + s + toUtc;
    return t;
}

std::string FormatRecordTime(long long seconds) { return os::UtcTimestampOf(seconds); }

const json* RecordValue(const json& outcome, const char* key, const char* inner)
{
    const json* value = Member(outcome, key);
    return value && inner ? Member(*value, inner) : value;
}

std::string RecordText(const json& outcome, const char* key, const char* inner)
{
    const json* value = RecordValue(outcome, key, inner);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<long long> RecordSeconds(const json& outcome)
{
    const std::optional<RecordTime> t = ParseRecordTime(RecordText(outcome, "time"));
    if (!t || t->dateOnly)
        return std::nullopt;
    return t->seconds;
}

bool RecordFilter::Matches(const json& outcome) const
{
    if (since || until) {
        const std::optional<long long> t = RecordSeconds(outcome);
        if (!t || (since && *t < *since) || (until && *t > *until))
            return false;
    }
    const auto anyOf = [&](const std::vector<std::string>& wanted, const std::string& value) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), value) != wanted.end();
    };
    return anyOf(usbSerials, RecordText(outcome, "usb", "serial")) && anyOf(results, RecordText(outcome, "result")) &&
           serial::PositionSelected(positions, RecordText(outcome, "position"));
}

namespace {

bool ParseBound(const std::string& option, const std::string& text, RecordTime& t, std::string& error)
{
    const std::optional<RecordTime> parsed = ParseRecordTime(text);
    if (!parsed) {
        error = option + " '" + text + "': not a time (2026-12-16T10:32:45Z, 2026-12-16T12:32+02:00, 2026-12-16)";
        return false;
    }
    t = *parsed;
    return true;
}

}  // namespace

bool SetRecordSince(RecordFilter& filter, const std::string& text, std::string& error)
{
    RecordTime t;
    if (!ParseBound("--since", text, t, error))
        return false;
    // The record keeps whole seconds: a bound inside one starts at the next.
    filter.since = t.seconds + (t.fraction ? 1 : 0);
    return true;
}

bool SetRecordUntil(RecordFilter& filter, const std::string& text, std::string& error)
{
    RecordTime t;
    if (!ParseBound("--until", text, t, error))
        return false;
    filter.until = t.dateOnly ? t.seconds + SECONDS_PER_DAY - 1 : t.seconds;
    return true;
}

bool AddRecordResult(RecordFilter& filter, const std::string& word, std::string& error)
{
    if (std::find(RECORD_RESULTS.begin(), RECORD_RESULTS.end(), word) == RECORD_RESULTS.end()) {
        error = "--result '" + word + "': not a result; one of";
        for (size_t i = 0; i < RECORD_RESULTS.size(); ++i)
            error += (i ? ", " : " ") + RECORD_RESULTS[i];
        return false;
    }
    filter.results.push_back(word);
    return true;
}

bool IsDatabaseSource(const std::string& source)
{
    for (const char* scheme : DATABASE_SCHEMES)
        if (StartsWithNoCase(source, scheme))
            return true;
    return false;
}

std::string RecordSourceName(const std::string& source)
{
    return IsDatabaseSource(source) ? "the database" : source;
}

namespace {

// What a build without a database reader answers.
class NoDatabaseReader : public IRecordReader {
public:
    bool ReadAll(std::vector<json>&, std::string& why) override
    {
        why = "the database: this build reads no database record, only a record file";
        return false;
    }
};

// The database's reader; null when this build has none.
std::unique_ptr<IRecordReader> DatabaseReader(const std::string& source)
{
    return DbClientAvailable() ? MakeDatabaseRecordReader(source) : nullptr;
}

}  // namespace

RecordSource OpenRecordSource(const std::string& source, const RecordFilter& filter)
{
    RecordSource opened;
    if (IsDatabaseSource(source)) {
        opened.reader = DatabaseReader(source);
        if (!opened.reader)
            opened.reader = std::make_unique<NoDatabaseReader>();
        return opened;
    }
    auto file = std::make_unique<CRecordFileReader>(source, [filter](const json& o) { return filter.Matches(o); });
    opened.fileReport = &file->Report();
    opened.reader = std::move(file);
    return opened;
}

bool ReadRecords(IRecordReader& reader, const RecordFilter& filter, std::vector<json>& outcomes, std::string& why)
{
    std::vector<json> all;
    if (!reader.ReadAll(all, why))
        return false;
    // Sorted on times read once; a line without one (from another reader) goes first.
    std::vector<std::pair<long long, json>> timed;
    timed.reserve(all.size());
    for (json& o : all)
        if (filter.Matches(o))
            timed.emplace_back(RecordSeconds(o).value_or(LLONG_MIN), std::move(o));
    // Stable: the order written stays among outcomes of the same second.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    outcomes.clear();
    outcomes.reserve(timed.size());
    for (auto& [t, o] : timed)
        outcomes.push_back(std::move(o));
    return true;
}

RecordSummary SummariseRecords(const std::vector<json>& outcomes)
{
    RecordSummary s;
    s.outcomes = outcomes.size();
    for (const std::string& word : RECORD_RESULTS)
        s.results.emplace_back(word, 0);
    std::optional<long long> first, last;
    std::optional<double> start;
    std::map<std::string, size_t> kindAt;      // index into failuresByKind
    std::map<std::string, RecordPositionCount> positions;
    for (const json& o : outcomes) {
        if (const std::optional<long long> t = RecordSeconds(o)) {
            if (!first || *t < *first) {
                first = *t;
                s.first = RecordText(o, "time");
            }
            if (!last || *t >= *last) {
                last = *t;
                s.last = RecordText(o, "time");
            }
            const json* seconds = Member(o, "seconds");
            double took = seconds && seconds->is_number() ? seconds->get<double>() : 0;
            if (!(took >= 0 && took <= MAX_DEVICE_SECONDS))
                took = 0;
            if (!start || *t - took < *start)
                start = *t - took;
        }
        const std::string result = RecordText(o, "result");
        auto r = std::find_if(s.results.begin(), s.results.end(), [&](const auto& p) { return p.first == result; });
        if (r == s.results.end())
            r = s.results.insert(s.results.end(), {result, 0});
        ++r->second;

        RecordPositionCount& at = positions[PositionKey(o)];
        at.position = RecordText(o, "position");
        if (at.position.empty())
            at.port = RecordText(o, "port");
        if (const std::string place = RecordText(o, "place"); !place.empty())
            at.place = place;
        ++at.outcomes;
        if (result != RESULT_FAILED)
            continue;
        ++at.failed;
        std::string kind = RecordText(o, "failure", "kind");
        if (kind.empty())
            kind = NO_KIND;
        const auto [k, added] = kindAt.emplace(kind, s.failuresByKind.size());
        if (added)
            s.failuresByKind.emplace_back(kind, 0);
        ++s.failuresByKind[k->second].second;
    }
    std::stable_sort(s.failuresByKind.begin(), s.failuresByKind.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, at] : positions)
        if (at.failed)
            s.failuresByPosition.push_back(at);
    // Most failures first; among equals the positions in order, then the ports off USB.
    std::sort(s.failuresByPosition.begin(), s.failuresByPosition.end(), [](const auto& a, const auto& b) {
        return std::tuple(b.failed, a.position.empty(), a.position, a.port) <
               std::tuple(a.failed, b.position.empty(), b.position, b.port);
    });
    if (start && last) {
        s.hours = (*last - *start) / double(SECONDS_PER_HOUR);
        if (s.hours > 0)
            s.devicesPerHour = s.outcomes / s.hours;
    }
    return s;
}

}  // namespace ostra::app
