#include "app/RecordFile.h"

#include <algorithm>
#include <cstring>

#include "app/Records.h"
#include "os/File.h"

namespace ostra::app {

using nlohmann::json;

namespace {

constexpr size_t READ_CHUNK_BYTES = 64 * 1024;
constexpr size_t BYTES_PER_KIB = 1024;

// How deep the line's brackets nest outside its strings, counted no further than past limit: the
// parser is never handed what nests deeper than a record line can.
int Depth(const std::string& line, int limit)
{
    int depth = 0, most = 0;
    bool inString = false, escaped = false;
    for (const char c : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            most = std::max(most, ++depth);
            if (most > limit)
                break;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return most;
}

std::string SizeText(size_t bytes)
{
    if (bytes >= BYTES_PER_KIB * BYTES_PER_KIB && bytes % (BYTES_PER_KIB * BYTES_PER_KIB) == 0)
        return std::to_string(bytes / (BYTES_PER_KIB * BYTES_PER_KIB)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool Blank(const std::string& line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

CRecordFileReader::CRecordFileReader(std::string path, std::function<bool(const json&)> keep, RecordFileLimits limits)
    : m_path(std::move(path)), m_keep(std::move(keep)), m_limits(limits)
{
}

void CRecordFileReader::Skip(const std::string& why)
{
    ++m_report.skipped;
    if (m_report.firstSkips.size() < RECORD_SKIPS_NAMED)
        m_report.firstSkips.push_back({m_report.lines, why});
}

bool CRecordFileReader::TakeLine(std::string& line, bool cutByEnd, bool overlong, std::vector<json>& outcomes)
{
    ++m_report.lines;
    if (overlong) {
        Skip("longer than " + SizeText(m_limits.maxLineBytes));
        return true;
    }
    if (Blank(line))
        return true;
    if (line.back() == '\r')
        line.pop_back();
    if (Depth(line, RECORD_MAX_DEPTH) > RECORD_MAX_DEPTH) {
        Skip("nested deeper than a record line");
        return true;
    }
    json o;
    try {
        o = json::parse(line);
    } catch (const json::parse_error& e) {
        // The parser ran out of line: the rest of it was never written.
        const bool cut = e.byte > line.size();
        Skip(!cut ? "not JSON" : cutByEnd ? "cut short: the file ends inside it" : "cut short");
        return true;
    } catch (const json::exception&) {
        Skip("not JSON");  // a number out of range
        return true;
    }
    if (!o.is_object()) {
        Skip("not a JSON object");
        return true;
    }
    const auto time = o.find("time");
    const auto result = o.find("result");
    if (time == o.end()) {
        Skip("no \"time\"");
        return true;
    }
    if (!RecordSeconds(o)) {
        Skip("\"time\" is not a time");
        return true;
    }
    if (result == o.end() || !result->is_string() || result->get_ref<const std::string&>().empty()) {
        Skip(result == o.end() ? "no \"result\"" : "\"result\" is not a word");
        return true;
    }
    ++m_outcomeLines;
    if (m_keep && !m_keep(o))
        return true;
    if (outcomes.size() >= m_limits.maxOutcomes)
        return false;
    outcomes.push_back(std::move(o));
    return true;
}

bool CRecordFileReader::ReadAll(std::vector<json>& outcomes, std::string& why)
{
    m_report = {};
    m_outcomeLines = 0;
    outcomes.clear();
    os::ReadOnlyFile file;
    if (!file.Open(m_path)) {
        why = m_path + ": " + file.Why();
        return false;
    }
    const auto tooMany = [&] {
        why = m_path + ": more than " + std::to_string(m_limits.maxOutcomes) +
              " outcomes to show at once; ask for fewer (--since, --until)";
        return false;
    };
    // What the file holds now: a station appending meanwhile adds nothing to this reading.
    const uint64_t size = file.Size();
    std::vector<char> chunk(READ_CHUNK_BYTES);
    std::string line;
    bool overlong = false;
    for (uint64_t at = 0; at < size;) {
        const size_t got = file.ReadAt(at, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), size - at)));
        if (got == 0) {
            why = m_path + ": it cannot be read past byte " + std::to_string(at);
            return false;
        }
        at += got;
        const char* p = chunk.data();
        const char* const end = p + got;
        while (p < end) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = newline ? newline : end;
            if (!overlong && size_t(stop - p) > m_limits.maxLineBytes - line.size()) {
                // The rest of this line is passed over unread, however long it runs.
                overlong = true;
                line.clear();
            } else if (!overlong) {
                line.append(p, stop);
            }
            if (!newline)
                break;
            if (!TakeLine(line, false, overlong, outcomes))
                return tooMany();
            line.clear();
            overlong = false;
            p = newline + 1;
        }
    }
    if ((!line.empty() || overlong) && !TakeLine(line, true, overlong, outcomes))
        return tooMany();
    if (m_report.skipped > 0 && m_outcomeLines == 0) {
        why = m_path + ": no line of it is a record line";
        return false;
    }
    return true;
}

}  // namespace ostra::app
