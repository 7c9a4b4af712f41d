// ostra records SOURCE [--since TIME] [--until TIME] [--usb SERIAL]... [--position PATTERN]...
//                      [--result RESULT]... [--csv | --json]
// The outcomes a station's record holds, with what they add up to.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/Records.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Json.h"
#include "download/Components.h"
#include "download/Download.h"

namespace ostra::cli {

namespace {

using Record = nlohmann::json;

constexpr const char* COMMAND = "records";
// Fills a table cell that would otherwise be blank, so the columns stay readable. Only the text
// table uses it: CSV leaves such a field empty and JSON keeps the outcome as it is.
constexpr const char* NONE = "-";
constexpr const char* COLUMN_GAP = "  ";
// A column grows with its texts up to this; a longer text runs on, the rest of its row after it.
constexpr size_t MAX_COLUMN_WIDTH = 40;
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7f;
// UTF-8 writes U+0080 to U+009F as this byte followed by 0x80 to 0x9f. The same lead also begins
// ordinary characters: U+00A0 is c2 a0, and a0 is above UTF8_C1_LAST, so it is kept.
constexpr unsigned char UTF8_C1_LEAD = 0xc2;
constexpr unsigned char UTF8_C1_LAST = 0x9f;

// A value as a CSV field or a table's text: texts as they are, numbers as JSON writes them.
std::string Plain(const Record* value)
{
    // A key that is not there and a key holding JSON null give the same empty text, so callers
    // test only for empty.
    if (!value || value->is_null())
        return "";
    // Taken with get, since dump would put quotes and escapes around a string.
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_number() || value->is_boolean())
        return value->dump();
    // Arrays and objects have no plain form and come out empty. That is why "sent", an array, is
    // joined by its own code in SentText and PrintCsv.
    return "";
}

// Looks up key, or inner within key when inner is given. A value that is missing, null or not a
// scalar reads as empty text.
std::string Field(const Record& outcome, const char* key, const char* inner = nullptr)
{
    return Plain(app::RecordValue(outcome, key, inner));
}

// A record's text on a terminal: a device's or a hand's control characters never reach it.
std::string Printable(const std::string& text)
{
    std::string out;
    // The result is never longer than the input, since each branch writes no more bytes than it
    // consumes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A line end would split a table row, and a tab would take more room than the one
        // character Width counts for it.
        if (c == '\n' || c == '\r' || c == '\t') {
            out += ' ';
        } else if (c < FIRST_PRINTABLE || c == DELETE_CHARACTER) {
            out += '?';
        } else if (c == UTF8_C1_LEAD && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= UTF8_C1_LAST) {
            out += '?';  // U+0080 to U+009F: controls some terminals obey
            // Skips the second byte of the pair, so the two bytes c2 9b give one "?" and no stray
            // continuation byte.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Characters, not bytes: a place may be named in any language.
size_t Width(const std::string& text)
{
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. "é" is c3 a9, so it
    // counts as one.
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

std::string Or(const std::string& text, const char* instead) { return text.empty() ? instead : text; }

std::string PlaceText(const std::string& place, const std::string& position)
{
    // Place "Bench" with position "1-2" gives "Bench (1-2)". With only one of them known that one
    // stands alone, and with neither the result is "-".
    if (!place.empty() && !position.empty())
        return place + " (" + position + ")";
    return Or(place.empty() ? position : place, NONE);
}

std::string SentText(const Record& outcome)
{
    const Record* sent = app::RecordValue(outcome, "sent");
    // Empty here rather than "-", so that the caller chooses what stands for nothing sent.
    if (!sent || !sent->is_array())
        return "";
    std::string out;
    for (const Record& name : *sent) {
        if (!name.is_string())
            continue;
        // A name that matches a component gets its version from the outcome's "after" values, such
        // as "NAME 1.2". A name that matches none, or whose version is not recorded, stays bare.
        std::string item = name.get<std::string>();
        // The transfers a record line names, and the key of each one's version.
        for (const download::ComponentInfo& c : download::Components())
            if (item == c.name && !Field(outcome, "after", c.key).empty())
                item += " " + Field(outcome, "after", c.key);
        out += (out.empty() ? "" : ", ") + item;
    }
    return out;
}

// Builds the text from whichever parts are there. Kind "timeout", component "dsp", packet 12 and
// text "no answer" give "timeout in dsp at packet 12: no answer".
std::string FailureText(const Record& outcome)
{
    const std::string kind = Field(outcome, "failure", "kind");
    const std::string text = Field(outcome, "failure", "text");
    if (kind.empty() && text.empty())
        return "";
    // A failure with a text but no kind still needs a subject: "failure: no answer".
    std::string out = Or(kind, "failure");
    if (const std::string component = Field(outcome, "failure", "component"); !component.empty()) {
        out += " in " + component;
        // The packet is told only together with its component. A packet without one is left out.
        if (const std::string packet = Field(outcome, "failure", "packet"); !packet.empty())
            out += " at packet " + packet;
    }
    return text.empty() ? out : out + ": " + text;
}

// Works in two passes, because a column's width is known only after all rows have been seen. Rows
// may differ in length, and no rows print nothing.
void PrintRows(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // The larger of the two sizes is taken so that a short row after a long one does not
            // cut widths down. New columns start at width 0.
            widths.resize(std::max(widths.size(), row.size()));
            widths[i] = std::max(widths[i], std::min(Width(row[i]), MAX_COLUMN_WIDTH));
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell is not padded, since nothing follows it.
            if (i + 1 == row.size())
                break;
            // The widths are unsigned, so a cell wider than its column must be caught before
            // subtracting or the padding would wrap to a huge number. A 3-character cell in a
            // column of 8 gets 5 spaces and then the gap.
            line.append(widths[i] > Width(row[i]) ? widths[i] - Width(row[i]) : 0, ' ');
            line += COLUMN_GAP;
        }
        // An empty last cell, such as FAILURE on a good outcome, would otherwise leave the padding
        // of the cell before it at the end of the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

std::string PositionLabel(const app::RecordPositionCount& p)
{
    // An outcome without a position is told by its port instead: place "Bench" and port "COM3"
    // give "Bench (port COM3)".
    return p.position.empty() ? PlaceText(p.place, "port " + p.port) : PlaceText(p.place, p.position);
}

// Picks the largest unit that gives at least 1: 1.5 gives "1.50 hours", 0.5 gives "30.0 minutes",
// and 0.01 is 0.6 minutes, so "36 seconds".
std::string SpanText(double hours)
{
    constexpr double MINUTES_PER_HOUR = 60, SECONDS_PER_MINUTE = 60;
    char text[64];
    if (hours >= 1)
        std::snprintf(text, sizeof text, "%.2f hours", hours);
    else if (hours * MINUTES_PER_HOUR >= 1)
        std::snprintf(text, sizeof text, "%.1f minutes", hours * MINUTES_PER_HOUR);
    else
        std::snprintf(text, sizeof text, "%.0f seconds", hours * MINUTES_PER_HOUR * SECONDS_PER_MINUTE);
    return text;
}

void PrintText(const std::vector<Record>& outcomes, const app::RecordSummary& s)
{
    std::vector<std::vector<std::string>> rows;
    // With no outcomes there is no heading either, and PrintRows then writes nothing.
    if (!outcomes.empty())
        rows.push_back({"TIME", "POSITION", "PORT", "MODEL", "RESULT", "SENT", "FAILURE"});
    // Printable is applied to each finished cell, after the parts are joined, so no field of the
    // record reaches the terminal without it. PrintRows relies on this, as it writes cells
    // unchanged.
    for (const Record& o : outcomes)
        rows.push_back({Printable(Field(o, "time")),
                        Printable(PlaceText(Field(o, "place"), Field(o, "position"))),
                        Printable(Or(Field(o, "port"), NONE)), Printable(Or(Field(o, "model"), NONE)),
                        Printable(Field(o, "result")), Printable(Or(SentText(o), NONE)),
                        Printable(FailureText(o))});
    PrintRows(rows);
    if (!outcomes.empty())
        std::printf("\n");

    // Ends here because the lines below tell of a first and a last outcome.
    if (s.outcomes == 0) {
        std::printf("No outcomes.\n");
        return;
    }
    std::printf("%zu %s from %s to %s\n", s.outcomes, s.outcomes == 1 ? "outcome" : "outcomes",
                Printable(s.first).c_str(), Printable(s.last).c_str());
    // All results go on one indented line, such as "  ok 5, failed 2". An outcome without a result
    // word is counted under "(none)".
    std::string results;
    for (const auto& [word, count] : s.results)
        results += (results.empty() ? "  " : ", ") + Printable(Or(word, "(none)")) + " " + std::to_string(count);
    std::printf("%s\n", results.c_str());
    // The rate is optional: without it the line says so, rather than showing a zero that would
    // look measured.
    if (s.devicesPerHour)
        std::printf("  %.1f devices per hour (%zu in %s)\n", *s.devicesPerHour, s.outcomes, SpanText(s.hours).c_str());
    else
        std::printf("  devices per hour: not known (no time between the first and the last)\n");
    if (s.failuresByKind.empty())
        return;
    std::printf("Failures by kind:\n");
    // The same vector serves the next table. PrintRows works out widths afresh at each call, so
    // the tables do not affect each other.
    rows.clear();
    for (const auto& [kind, count] : s.failuresByKind)
        rows.push_back({"  " + Printable(kind), std::to_string(count)});
    PrintRows(rows);
    std::printf("Failures by position:\n");
    rows.clear();
    // The second cell sets failures against all outcomes at that position, such as "2 of 7", so a
    // busy position can be told from a bad one.
    for (const app::RecordPositionCount& p : s.failuresByPosition)
        rows.push_back({"  " + Printable(PositionLabel(p)),
                        std::to_string(p.failed) + " of " + std::to_string(p.outcomes)});
    PrintRows(rows);
}

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes doubled.
std::string CsvField(const std::string& text)
{
    // Most of the quoting rule is this test: a field with none of these four characters needs no
    // quotes and is returned unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The text a"b becomes "a""b" with its outer quotes.
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// One column list makes both the heading and the rows, so the two stay in step. A new column is
// added to the list alone, and its place there is its place in the output.
void PrintCsv(const std::vector<Record>& outcomes)
{
    // The record's keys, a nested one as key.inner.
    std::vector<std::pair<std::string, std::string>> columns = {
        {"time", ""}, {"port", ""}, {"usb", "vendor"}, {"usb", "product"}, {"usb", "serial"},
        {"position", ""}, {"place", ""}, {"model", ""}};
    // All the "before" versions come first and then all the "after" ones, each in the order of
    // Components().
    for (const char* side : {"before", "after"})
        for (const download::ComponentInfo& c : download::Components())
            columns.emplace_back(side, c.key);
    columns.emplace_back("result", "");
    for (const char* key : {"component", "packet", "kind", "text"})
        columns.emplace_back("failure", key);
    for (const char* key : {"sent", "seconds"})
        columns.emplace_back(key, "");
    columns.emplace_back("image", "path");
    columns.emplace_back("image", "sha256");

    const char* const LINE_END = "\r\n";
    std::string line;
    for (const auto& [key, inner] : columns)
        line += (line.empty() ? "" : ",") + CsvField(inner.empty() ? key : key + "." + inner);
    std::printf("%s%s", line.c_str(), LINE_END);
    for (const Record& o : outcomes) {
        line.clear();
        for (size_t i = 0; i < columns.size(); ++i) {
            const auto& [key, inner] = columns[i];
            std::string value;
            // Field would give an empty text for this array, so its names are joined here. With
            // two or more names the ", " between them makes CsvField quote the whole field.
            if (key == "sent") {
                const Record* sent = app::RecordValue(o, "sent");
                if (sent && sent->is_array())
                    for (const Record& name : *sent)
                        value += (value.empty() ? "" : ", ") + Plain(&name);
            } else {
                // An empty inner marks a top-level key and has to become a null pointer, which is
                // how Field is told that there is no nested key.
                value = Field(o, key.c_str(), inner.empty() ? nullptr : inner.c_str());
            }
            // The comma depends on the index, not on whether line is empty as in the heading: a
            // first field may be empty, and its comma would then be lost and the row shifted by
            // one column.
            line += (i ? "," : "") + CsvField(value);
        }
        // Written by length, so a NUL character inside a text does not cut the row short. CSV
        // carries the texts as recorded, without Printable.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputs(LINE_END, stdout);
    }
}

json::Value SummaryJson(const app::RecordSummary& s, const app::RecordFileReport* report)
{
    // Made an object from the start, so that no results print as {} and not as null. The arrays
    // below are started the same way.
    json::Value results = json::Value::object();
    for (const auto& [word, count] : s.results)
        results[word] = count;
    json::Value kinds = json::Value::array();
    for (const auto& [kind, count] : s.failuresByKind)
        kinds.push_back({{"kind", kind}, {"failed", count}});
    json::Value positions = json::Value::array();
    for (const app::RecordPositionCount& p : s.failuresByPosition)
        positions.push_back({{"position", json::TextOrNull(p.position)},
                             {"place", json::TextOrNull(p.place)},
                             {"port", json::TextOrNull(p.port)},
                             {"failed", p.failed},
                             {"outcomes", p.outcomes}});
    // The same keys are present for every summary. An unknown rate is null, and skippedLines is 0
    // when the source has no file report.
    return {{"outcomes", s.outcomes},
            {"first", json::TextOrNull(s.first)},
            {"last", json::TextOrNull(s.last)},
            {"hours", s.hours},
            {"devicesPerHour", s.devicesPerHour ? json::Value(*s.devicesPerHour) : json::Value(nullptr)},
            {"results", results},
            {"failuresByKind", kinds},
            {"failuresByPosition", positions},
            {"skippedLines", report ? report->skipped : 0}};
}

void PrintJson(const std::vector<Record>& outcomes, const app::RecordSummary& s, const app::RecordFileReport* report)
{
    // One outcome at a time: the document as json::Spaced writes it, without a second copy of them all.
    std::fputs("{\"outcomes\": [", stdout);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // The separator goes before every item but the first, so no outcomes give "[]".
        const std::string item = (i ? ", " : "") + json::Spaced(json::Value(outcomes[i]));
        std::fwrite(item.data(), 1, item.size(), stdout);
    }
    std::printf("], \"summary\": %s}\n", json::Spaced(SummaryJson(s, report)).c_str());
}

// Goes to stderr, so that CSV or JSON on stdout stays readable by a program.
void TellSkips(const std::string& source, const app::RecordFileReport& report)
{
    for (const app::RecordSkip& skip : report.firstSkips)
        std::fprintf(stderr, "ostra records: %s: line %llu passed by: %s\n", source.c_str(),
                     static_cast<unsigned long long>(skip.line), skip.why.c_str());
    // The report may hold only the first of its skips. With 25 skipped and 10 held, the ten lines
    // above are followed by "25 of ... (the first 10 above)".
    if (report.skipped > report.firstSkips.size())
        std::fprintf(stderr, "ostra records: %s: %llu of %llu lines passed by (the first %zu above)\n",
                     source.c_str(), static_cast<unsigned long long>(report.skipped),
                     static_cast<unsigned long long>(report.lines), report.firstSkips.size());
    else if (report.skipped > 0)
        std::fprintf(stderr, "ostra records: %s: %llu of %llu lines passed by\n", source.c_str(),
                     static_cast<unsigned long long>(report.skipped), static_cast<unsigned long long>(report.lines));
}

}  // namespace

// Checks all options before the source is opened, then reads the matching outcomes into memory and
// hands them to one of the three printers. The status is 0 even when nothing matched.
int CmdRecords(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv,
                                  {{"--since", true},
                                   {"--until", true},
                                   {"--usb", true},
                                   {"--position", true},
                                   {"--result", true},
                                   {"--csv"}},
                                  false, args, error);
    // Read before the parse result is looked at, because a usage error also has to know whether
    // JSON was asked for.
    const bool asJson = args.Has("--json");
    if (!parsed)
        return UsageError(COMMAND, error, HELP_RECORDS, asJson);
    if (args.Has("--help")) {
        std::fputs(HELP_RECORDS, stdout);
        return 0;
    }
    if (args.positional.size() != 1)
        return UsageError(COMMAND, args.positional.empty() ? "no record given" : "one record at a time", HELP_RECORDS,
                          asJson);
    const bool asCsv = args.Has("--csv");
    if (asCsv && asJson)
        return UsageError(COMMAND, "--csv or --json, not both", HELP_RECORDS, asJson);
    app::RecordFilter filter;
    // The calls below use only the first value, so a second one is refused here rather than
    // silently dropped.
    for (const char* option : {"--since", "--until"})
        if (args.Values(option).size() > 1)
            return UsageError(COMMAND, std::string("only one ") + option, HELP_RECORDS, asJson);
    if (args.Has("--since") && !app::SetRecordSince(filter, args.Values("--since").front(), error))
        return UsageError(COMMAND, error, HELP_RECORDS, asJson);
    if (args.Has("--until") && !app::SetRecordUntil(filter, args.Values("--until").front(), error))
        return UsageError(COMMAND, error, HELP_RECORDS, asJson);
    // Compared only when both ends are given. Equal times are allowed.
    if (filter.since && filter.until && *filter.since > *filter.until)
        return UsageError(COMMAND, "--since is after --until", HELP_RECORDS, asJson);
    for (const std::string& word : args.Values("--result"))
        if (!app::AddRecordResult(filter, word, error))
            return UsageError(COMMAND, error, HELP_RECORDS, asJson);
    filter.usbSerials = args.Values("--usb");
    filter.positions = args.Values("--position");

    const std::string source = args.positional.front();
    // Kept until the end of the function, since its fileReport is still read when the JSON summary
    // is printed.
    app::RecordSource opened = app::OpenRecordSource(source, filter);
    std::vector<Record> outcomes;
    const bool read = app::ReadRecords(*opened.reader, filter, outcomes, error);
    // Told before the failure check, so the lines passed by are reported even when the reading
    // then fails.
    if (opened.fileReport)
        TellSkips(app::RecordSourceName(source), *opened.fileReport);
    if (!read) {
        std::fprintf(stderr, "ostra records: %s\n", error.c_str());
        if (asJson)
            PrintJsonError(error);
        return EXIT_FAILED;
    }
    // CSV holds the outcomes alone, so it leaves before the summary is made.
    if (asCsv) {
        PrintCsv(outcomes);
        return 0;
    }
    const app::RecordSummary summary = app::SummariseRecords(outcomes);
    if (asJson)
        PrintJson(outcomes, summary, opened.fileReport);
    else
        PrintText(outcomes, summary);
    return 0;
}

}  // namespace ostra::cli
