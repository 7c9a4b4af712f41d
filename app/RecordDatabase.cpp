/*
 * Keeps download outcomes as rows of a PostgreSQL table, with a local spool file as the queue for
 * what the database has not taken, and turns rows back into JSON objects. Keep inserts directly
 * when nothing waits; otherwise the line goes to the spool, which the thread started by Open sends
 * in batches through SendSpool and Insert. m_mutex guards the counters and the position in the
 * spool, m_sendMutex the use of the connection, m_tellMutex the listeners; where they nest,
 * m_sendMutex comes first. COLUMNS yields the SQL texts, while OutcomeRow and OutcomeObject follow
 * its order by hand.
 */
#include "app/RecordDatabase.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace ostra::app {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Written in lower case, because SchemeLength folds only the caller's text before it compares.
constexpr const char* URI_SCHEMES[] = {"postgresql://", "postgres://"};
constexpr const char* PASSWORD_KEY = "password";
// Any number, the same for every station: the tables are made by one of them at a time.
constexpr const char* SCHEMA_LOCK_KEY = "729160251";
constexpr const char* SPOOL_FILE = "record-spool.jsonl";
constexpr const char* SPOOL_LOCK_SUFFIX = ".lock";
// How long the station waits for the database when it starts, and the reader for its rows.
constexpr uint32_t DB_START_MS = 10000;
constexpr uint32_t DB_READ_MS = 120000;
constexpr int HEX = 16;

// A column of the table: its name, its type, how a parameter ($N) becomes its value and how it is
// read back as text.
struct Column {
    const char* name;
    const char* type;
    // Needs one '%': Placeholders replaces the first it finds, and std::string::replace throws
    // when there is none.
    const char* insert;  // "%" stands for the parameter
    const char* select;  // null: the column itself
};

// The order is a contract. A column's place gives its parameter number (time is fourth, so
// $4::timestamptz), OutcomeRow pushes its values in this order, OutcomeObject takes them in this
// order, and OutcomeSelectSql skips the first three. A column added or moved here has to be added
// or moved in those functions too.
const Column COLUMNS[] = {
    {"outcome_id", "text NOT NULL UNIQUE", "%", nullptr},
    {"host", "text NOT NULL", "%", nullptr},
    {"station", "text NOT NULL", "%", nullptr},
    {"time", "timestamptz NOT NULL", "%::timestamptz",
     R"(to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))"},
    {"port", "text NOT NULL", "%", nullptr},
    {"usb_vendor", "text", "%", nullptr},
    {"usb_product", "text", "%", nullptr},
    {"usb_serial", "text", "%", nullptr},
    {"position", "text", "%", nullptr},
    {"place", "text", "%", nullptr},
    {"model", "text NOT NULL", "%", nullptr},
    {"before_ui", "bigint", "%::bigint", nullptr},
    {"before_dsp", "bigint", "%::bigint", nullptr},
    {"before_gps", "bigint", "%::bigint", nullptr},
    {"before_sound", "bigint", "%::bigint", nullptr},
    {"before_db", "bigint", "%::bigint", nullptr},
    {"after_read", "boolean NOT NULL", "%::boolean", nullptr},
    {"after_ui", "bigint", "%::bigint", nullptr},
    {"after_dsp", "bigint", "%::bigint", nullptr},
    {"after_gps", "bigint", "%::bigint", nullptr},
    {"after_sound", "bigint", "%::bigint", nullptr},
    {"after_db", "bigint", "%::bigint", nullptr},
    {"result", "text NOT NULL", "%", nullptr},
    {"failure_kind", "text", "%", nullptr},
    {"failure_component", "text", "%", nullptr},
    {"failure_packet", "bigint", "%::bigint", nullptr},
    {"failure_text", "text", "%", nullptr},
    {"sent", "text[] NOT NULL", "ARRAY(SELECT json_array_elements_text(%::json))", "array_to_json(sent)::text"},
    {"seconds", "double precision NOT NULL", "%::double precision", nullptr},
    {"image_path", "text NOT NULL", "%", nullptr},
    {"image_sha256", "text NOT NULL", "%", nullptr},
};
constexpr size_t COLUMN_COUNT = sizeof COLUMNS / sizeof COLUMNS[0];
// In the order of the before_ and after_ columns, since the loops over these keys fill and read
// those columns by position.
constexpr const char* VERSION_KEYS[] = {"ui", "dsp", "gps", "sound", "db"};

// "a%2Fb" becomes "a/b". A '%' without two hexadecimal digits after it stays as it is, so "50%"
// comes back unchanged, and a '+' is not turned into a space.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The casts matter: isxdigit is undefined for a negative char, which bytes past 0x7F are
        // where char is signed.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, HEX));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

size_t SchemeLength(const std::string& source)
{
    for (const char* scheme : URI_SCHEMES) {
        const std::string s = scheme;
        if (source.size() >= s.size() &&
            std::equal(s.begin(), s.end(), source.begin(), [](char a, char b) { return a == std::tolower(b); }))
            return s.size();
    }
    return 0;
}

// Where a password stands in a connection string: [begin, end).
struct Span {
    size_t begin, end;
};

std::vector<Span> UriPasswords(const std::string& s, size_t scheme)
{
    std::vector<Span> spans;
    // The user part ends at an '@': libpq takes the first before any '/', a person whose password
    // holds '/' or '?' unencoded means the last. The last covers both.
    const size_t at = s.rfind('@');
    const bool hasUser = at != std::string::npos && at >= scheme;
    if (hasUser) {
        const size_t colon = s.find(':', scheme);
        if (colon != std::string::npos && colon < at)
            spans.push_back({colon + 1, at});
    }
    // The parameters start at the first '?' after the host; one inside the user part counts too.
    for (const size_t query : {s.find('?', scheme), s.find('?', hasUser ? at + 1 : scheme)}) {
        if (query == std::string::npos)
            continue;
        for (size_t p = query + 1; p < s.size();) {
            size_t amp = s.find('&', p);
            if (amp == std::string::npos)
                amp = s.size();
            // The '=' found may belong to a later parameter, as for "a" in "a&password=x"; the
            // test against amp rules that out. The name is decoded before it is compared, so
            // "pass%77ord" counts as well.
            const size_t eq = s.find('=', p);
            if (eq != std::string::npos && eq < amp && PercentDecoded(s.substr(p, eq - p)) == PASSWORD_KEY)
                spans.push_back({eq + 1, amp});
            p = amp + 1;
        }
    }
    return spans;
}

// password=... settings of a "key=value key=value" string: the value bare or in quotes.
std::vector<Span> KeywordPasswords(const std::string& s)
{
    std::vector<Span> spans;
    const std::string key = PASSWORD_KEY;
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1)) {
        // The name must start the string or follow white space; a longer name that ends in the
        // same letters is passed over.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(s[at - 1])))
            continue;
        size_t p = at + key.size();
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
            ++p;
        if (p >= s.size() || s[p] != '=')
            continue;
        ++p;
        while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
            ++p;
        // The span takes in the quotes: in "password = 'a b' user=x" it is [11, 16), five
        // characters. A backslash inside the quotes skips the next character, so an escaped quote
        // does not end the value.
        size_t end = p;
        if (end < s.size() && s[end] == '\'') {
            for (++end; end < s.size() && s[end] != '\''; ++end)
                if (s[end] == '\\')
                    ++end;
            // Steps past the closing quote. With the quote left open, or a backslash as the last
            // character, end would pass the end of the string, hence the limit.
            end = std::min(s.size(), end + 1);
        }
        // What sticks to a closing quote (a password quoted wrongly) goes with it.
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])))
            ++end;
        spans.push_back({p, end});
    }
    return spans;
}

// Every password's place, overlapping ones joined, in order.
std::vector<Span> Passwords(const std::string& source)
{
    // Spans have to be in order and apart, because RedactConnection replaces them one by one and
    // an overlap would make it cut at places that have already shifted. Spans that merely touch
    // are joined too: [5, 9) and [7, 12) become [5, 12), as do [5, 9) and [9, 12).
    const size_t scheme = SchemeLength(source);
    std::vector<Span> spans = scheme ? UriPasswords(source, scheme) : KeywordPasswords(source);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> joined;
    for (const Span& s : spans) {
        if (!joined.empty() && s.begin <= joined.back().end)
            joined.back().end = std::max(joined.back().end, s.end);
        else
            joined.push_back(s);
    }
    return joined;
}

// A null becomes an SQL null. Any other value that is not a string makes get throw, which
// OutcomeRow catches and reports.
std::optional<std::string> Text(const json& j)
{
    if (j.is_null())
        return std::nullopt;
    return j.get<std::string>();
}

// A whole number that fits the column; a fraction or a number past it is no outcome of ours (and
// converting it would be undefined).
std::optional<std::string> Number(const json& j)
{
    if (j.is_null())
        return std::nullopt;
    // The parser keeps non-negative integers as unsigned, so the upper limit is compared unsigned:
    // 9223372036854775807 passes, one more does not. 3.0 is refused as well, being a
    // floating-point value in JSON.
    const bool fits =
        j.is_number_integer() &&
        (!j.is_number_unsigned() ||
         j.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()));
    // Thrown as a json exception so that the one handler in OutcomeRow covers it along with
    // missing keys and wrong types.
    if (!fits)
        throw json::type_error::create(302, "a number is not a whole number of 64 bits", &j);
    return std::to_string(j.get<long long>());
}

json TextOrNull(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Text with anything after the number, such as "12x", gives null instead of the 12 that strtoll
// read.
json NumberOrNull(const std::optional<std::string>& v)
{
    if (!v)
        return nullptr;
    char* end = nullptr;
    const long long n = std::strtoll(v->c_str(), &end, 10);
    return end && *end == '\0' ? json(n) : json(nullptr);
}

// Builds "$1, $2, $3, $4::timestamptz, ..." in step with ColumnNames. Parameters count from 1, the
// array from 0.
std::string Placeholders()
{
    std::string out;
    for (size_t i = 0; i < COLUMN_COUNT; ++i) {
        std::string e = COLUMNS[i].insert;
        e.replace(e.find('%'), 1, "$" + std::to_string(i + 1));
        out += (i ? ", " : "") + e;
    }
    return out;
}

std::string ColumnNames()
{
    std::string out;
    for (size_t i = 0; i < COLUMN_COUNT; ++i)
        out += std::string(i ? ", " : "") + COLUMNS[i].name;
    return out;
}

// seq and kept_at are filled in by the server and are not in COLUMNS, so the insert does not name
// them. IF NOT EXISTS leaves a table that is there as it stands: a change to COLUMNS does not
// reach tables made earlier.
std::string CreateOutcomesSql()
{
    std::string out = std::string("CREATE TABLE IF NOT EXISTS ") + OUTCOMES_TABLE + " (seq bigserial PRIMARY KEY";
    for (const Column& c : COLUMNS)
        out += std::string(", ") + c.name + " " + c.type;
    return out + ", kept_at timestamptz NOT NULL DEFAULT now())";
}

// Gives a point in time, not a duration, so that several calls handed the same deadline share one
// budget. The clock is steady, and setting the system time does not move it.
DbDeadline After(uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Whether the database has what this version needs: both tables, of a version it knows.
bool CheckSchema(IDbConnection& conn, DbDeadline deadline, bool& missing, std::string& why)
{
    // Two answers come back: false means that a query failed or the record is too new, with why
    // set; true with missing set means that the tables still have to be made.
    std::vector<DbValues> rows;
    // to_regclass gives null for a table that does not exist, where naming the table directly
    // would be an error.
    if (!conn.Exec(std::string("SELECT to_regclass($1) IS NULL, to_regclass($2) IS NULL"),
                   {std::string(SCHEMA_TABLE), std::string(OUTCOMES_TABLE)}, deadline, &rows, why))
        return false;
    // The server writes a boolean as "t" or "f". Anything but two "f" counts as missing, an answer
    // of an unexpected shape included.
    missing = rows.size() != 1 || rows[0].size() != 2 || rows[0][0] != "f" || rows[0][1] != "f";
    if (missing)
        return true;
    if (!conn.Exec(std::string("SELECT max(version) FROM ") + SCHEMA_TABLE, {}, deadline, &rows, why))
        return false;
    // max over an empty table still gives one row, holding a null: the table is there but no
    // version was entered, which counts as missing. An older version is accepted, a newer one
    // refused.
    missing = rows.empty() || rows[0].empty() || !rows[0][0];
    if (!missing && std::atol(rows[0][0]->c_str()) > RECORD_SCHEMA_VERSION) {
        why = "the database's record is of version " + *rows[0][0] + "; this ostra knows version " +
              std::to_string(RECORD_SCHEMA_VERSION) + " and older";
        return false;
    }
    return true;
}

class DatabaseReader final : public IRecordReader {
public:
    explicit DatabaseReader(std::string source) : m_source(std::move(source)) {}
    bool ReadAll(std::vector<json>& outcomes, std::string& why) override
    {
        // As the command names every database source: the string itself may hold a password.
        const std::string shown = "the database";
        // Each call makes a connection of its own, which goes when the call returns.
        std::unique_ptr<IDbConnection> conn = MakeDbConnection(m_source);
        bool missing = false;
        std::vector<DbValues> rows;
        // The order carries meaning: the rows are asked for only after the check found the tables,
        // as the query would fail without them. Each step gets a deadline of its own, so the whole
        // may take the sum of the three.
        const bool read = conn->Connect(After(DB_START_MS), why) &&
                          CheckSchema(*conn, After(DB_READ_MS), missing, why) &&
                          (missing || conn->Exec(OutcomeSelectSql(), {}, After(DB_READ_MS), &rows, why));
        if (!read) {
            why = shown + ": " + why;
            return false;
        }
        // Reading does not create the tables; that is left to a station that opens its record.
        if (missing) {
            why = shown + ": no station has kept its record there (no table " + OUTCOMES_TABLE + ")";
            return false;
        }
        // Touched only once the rows are there, so after a failure the caller's list is as it was.
        outcomes.clear();
        outcomes.reserve(rows.size());
        for (const DbValues& row : rows)
            outcomes.push_back(OutcomeObject(row));
        return true;
    }

private:
    const std::string m_source;
};

}  // namespace

// For messages: the user, host and database stay readable and each password span is replaced. A
// string without a password comes back unchanged.
std::string RedactConnection(const std::string& source)
{
    std::string out = source;
    const std::vector<Span> spans = Passwords(source);
    // From the end, so that the earlier spans stay where they are.
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
        out.replace(s->begin, s->end - s->begin, REDACTED_PASSWORD);
    return out;
}

// The password as a plain value, taken from the first span: percent-decoded from a URI, without
// quotes and escapes from a quoted setting, as it stands from a bare one. Empty when the string
// holds none.
std::string ConnectionPassword(const std::string& source)
{
    const std::vector<Span> spans = Passwords(source);
    if (spans.empty())
        return {};
    std::string raw = source.substr(spans.front().begin, spans.front().end - spans.front().begin);
    if (SchemeLength(source))
        return PercentDecoded(raw);
    if (!raw.empty() && raw.front() == '\'') {
        // 'a\'b' gives a'b, since a backslash is dropped and the character after it kept. Text
        // stuck to the closing quote is appended, so 'ab'cd gives abcd; with no closing quote the
        // result is what was read up to the end.
        std::string unquoted;
        size_t i = 1;
        for (; i < raw.size() && raw[i] != '\''; ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            unquoted += raw[i];
        }
        return i < raw.size() ? unquoted + raw.substr(i + 1) : unquoted;
    }
    return raw;
}

// Lists the forms a password may take in a text: as written, percent-decoded, and unquoted. The
// same form may be listed twice, but no entry is empty.
std::vector<std::string> ConnectionSecrets(const std::string& source)
{
    std::vector<std::string> secrets;
    const bool uri = SchemeLength(source) > 0;
    for (const Span& s : Passwords(source)) {
        const std::string raw = source.substr(s.begin, s.end - s.begin);
        if (raw.empty())
            continue;
        secrets.push_back(raw);
        if (uri && PercentDecoded(raw) != raw)
            secrets.push_back(PercentDecoded(raw));
    }
    const std::string password = ConnectionPassword(source);
    if (!password.empty())
        secrets.push_back(password);
    return secrets;
}

std::string LibpqConnection(const std::string& source)
{
    std::string out = source;
    const size_t scheme = SchemeLength(source);
    for (size_t i = 0; i < scheme; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::string DefaultSpoolPath()
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    const char* base = std::getenv("LOCALAPPDATA");
    if (base && *base)
        return (fs::path(base) / "ostra" / SPOOL_FILE).string();
#else
    // A relative value is passed over, as it would make the place depend on the working directory.
    // The next choice is the home directory, for instance
    // /home/u/.local/state/ostra/record-spool.jsonl.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return (fs::path(state) / "ostra" / SPOOL_FILE).string();
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return (fs::path(home) / ".local" / "state" / "ostra" / SPOOL_FILE).string();
#endif
    // With none of the variables usable, the bare name puts the spool in the working directory.
    return SPOOL_FILE;
}

bool OutcomeRow(const std::string& id, const std::string& host, const std::string& station, const json& line,
                DbValues& row, std::string& why)
{
    // Checks the line before the server sees it, since one bad row would fail the transaction for
    // the rows sent with it. at() throws for a missing key and get for a wrong type. After a false
    // return, row may be partly filled.
    try {
        row.clear();
        row.push_back(id);
        row.push_back(host);
        row.push_back(station);
        const std::string time = line.at("time").get<std::string>();
        // As the record writes it: 2026-12-16T10:32:45Z.
        const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
        // In the shape a 'd' stands for a digit and each other character for itself.
        // "2026-12-16T10:32:45.5Z" is refused by its length alone, 22 against 20.
        bool timeOk = time.size() == shape.size();
        for (size_t i = 0; timeOk && i < shape.size(); ++i)
            timeOk = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0 : time[i] == shape[i];
        if (!timeOk) {
            why = "its time is not a UTC time";
            return false;
        }
        row.push_back(time);
        row.push_back(line.at("port").get<std::string>());
        // A null usb still pushes three nulls. The same holds for after and failure below:
        // skipping values would shift all later parameters by as many places.
        const json& usb = line.at("usb");
        for (const char* k : {"vendor", "product", "serial"})
            row.push_back(usb.is_null() ? std::nullopt : Text(usb.at(k)));
        row.push_back(Text(line.at("position")));
        row.push_back(Text(line.at("place")));
        row.push_back(line.at("model").get<std::string>());
        for (const char* k : VERSION_KEYS)
            row.push_back(Number(line.at("before").at(k)));
        const json& after = line.at("after");
        // Tells an after that was not read from one that was read but holds null versions; the
        // five numbers alone would look the same.
        row.push_back(std::string(after.is_null() ? "false" : "true"));
        for (const char* k : VERSION_KEYS)
            row.push_back(after.is_null() ? std::nullopt : Number(after.at(k)));
        row.push_back(line.at("result").get<std::string>());
        const json& failure = line.at("failure");
        row.push_back(failure.is_null() ? std::nullopt
                                        : std::optional<std::string>(failure.at("kind").get<std::string>()));
        row.push_back(failure.is_null() ? std::nullopt : Text(failure.at("component")));
        row.push_back(failure.is_null() ? std::nullopt : Number(failure.at("packet")));
        row.push_back(failure.is_null() ? std::nullopt
                                        : std::optional<std::string>(failure.at("text").get<std::string>()));
        // The loop is there for its exception: get throws on an element that is not a string. The
        // array then travels as JSON text, which the insert expression of the column turns into
        // text[].
        const json& sent = line.at("sent");
        for (const json& s : sent)
            s.get<std::string>();
        row.push_back(sent.dump());
        // Tested by hand because dump would turn a value of any type into text without complaint.
        if (!line.at("seconds").is_number()) {
            why = "its seconds are no number";
            return false;
        }
        row.push_back(line.at("seconds").dump());
        row.push_back(line.at("image").at("path").get<std::string>());
        row.push_back(line.at("image").at("sha256").get<std::string>());
    } catch (const json::exception& e) {
        why = std::string("it is not an outcome (") + e.what() + ")";
        return false;
    }
    // A text the server cannot hold (a NUL) would fail the whole transaction, again and again.
    for (const auto& v : row)
        if (v && v->find('\0') != std::string::npos) {
            why = "it holds a NUL character";
            return false;
        }
    // Guards the contract with COLUMNS: a push added or dropped above without its column makes the
    // row fail here, with why left untouched.
    return row.size() == COLUMN_COUNT;
}

json OutcomeObject(const DbValues& row)
{
    // host, station, then every column but outcome_id, host and station in the table's order.
    constexpr size_t ON_ROW = 2 + COLUMN_COUNT - 3;
    // With 31 columns this is 2 + 31 - 3 = 30 values. A row of another width gives an empty object
    // instead of reading past its end.
    if (row.size() != ON_ROW)
        return json::object();
    size_t i = 2;
    // Each call moves on by one column, so the calls below must stay in the order of the select
    // list, also where a value turns out not to be needed.
    auto next = [&]() -> const std::optional<std::string>& { return row[i++]; };
    json o;
    o["time"] = TextOrNull(next());
    o["port"] = TextOrNull(next());
    // A braced list is evaluated from left to right, which keeps the calls in column order.
    // Ordinary function arguments would not guarantee that.
    json usb = {{"vendor", TextOrNull(next())}, {"product", TextOrNull(next())}, {"serial", TextOrNull(next())}};
    o["usb"] = usb["vendor"].is_null() && usb["product"].is_null() && usb["serial"].is_null() ? json(nullptr) : usb;
    o["position"] = TextOrNull(next());
    o["place"] = TextOrNull(next());
    o["model"] = TextOrNull(next());
    json before;
    for (const char* k : VERSION_KEYS)
        before[k] = NumberOrNull(next());
    o["before"] = before;
    // The five versions after it are read in either case; otherwise result and what follows would
    // come from the wrong columns.
    const bool afterRead = next() == std::optional<std::string>("t");
    json after;
    for (const char* k : VERSION_KEYS)
        after[k] = NumberOrNull(next());
    o["after"] = afterRead ? after : json(nullptr);
    o["result"] = TextOrNull(next());
    // The kind decides whether there was a failure at all. Without one the other three values are
    // read and dropped.
    const std::optional<std::string> kind = next();
    const json component = TextOrNull(next()), packet = NumberOrNull(next()), text = TextOrNull(next());
    o["failure"] = kind ? json{{"component", component}, {"packet", packet}, {"kind", *kind}, {"text", text}}
                        : json(nullptr);
    const std::optional<std::string> sent = next();
    // The false makes parse return a discarded value instead of throwing; such a value is then
    // replaced by an empty array.
    o["sent"] = sent ? json::parse(*sent, nullptr, false) : json::array();
    if (o["sent"].is_discarded())
        o["sent"] = json::array();
    const std::optional<std::string> seconds = next();
    o["seconds"] = seconds ? std::strtod(seconds->c_str(), nullptr) : 0.0;
    const json path = TextOrNull(next()), sha = TextOrNull(next());
    o["image"] = {{"path", path}, {"sha256", sha}};
    o["host"] = TextOrNull(row[0]);
    o["station"] = TextOrNull(row[1]);
    return o;
}

// An outcome may arrive twice, for example when the connection broke after COMMIT but before the
// answer came. The conflict clause skips an outcome_id that is already there, so a repeated batch
// adds no second row.
std::string OutcomeInsertSql()
{
    return std::string("INSERT INTO ") + OUTCOMES_TABLE + " (" + ColumnNames() + ") VALUES (" + Placeholders() +
           ") ON CONFLICT (outcome_id) DO NOTHING";
}

// Starts at the fourth column: outcome_id is not read, and host and station already stand in
// front. Outcomes of the same second come in the order of seq.
std::string OutcomeSelectSql()
{
    std::string out = "SELECT host, station";
    for (size_t i = 3; i < COLUMN_COUNT; ++i)
        out += std::string(", ") + (COLUMNS[i].select ? COLUMNS[i].select : COLUMNS[i].name);
    return out + " FROM " + OUTCOMES_TABLE + " ORDER BY time, seq";
}

std::unique_ptr<IRecordReader> MakeDatabaseRecordReader(const std::string& source)
{
    return std::make_unique<DatabaseReader>(source);
}

// ---- the record ----

CDatabaseRecord::CDatabaseRecord(DatabaseRecordSettings settings, std::unique_ptr<IDbConnection> connection)
    : m_settings(std::move(settings)),
      m_spoolPath(m_settings.spool.empty() ? DefaultSpoolPath() : m_settings.spool),
      m_conn(connection ? std::move(connection) : MakeDbConnection(m_settings.source))
{
}

// Sender does not look at the jthread's stop token, so m_stopping has to be set by Close before
// the thread member is destroyed, or its join would not end.
CDatabaseRecord::~CDatabaseRecord() { Close(); }

// Takes the lock, then the spool, then the database, and starts the thread last, when the rest is
// ready. A failure on the way releases what was taken and leaves the spooled lines in their file.
// The database must be reachable here, although a later outage is bridged by the spool.
bool CDatabaseRecord::Open(std::string& why)
{
    const std::string shown = RedactConnection(m_settings.source);
    if (!DbClientAvailable()) {
        why = shown + ": this build has no PostgreSQL client; a database record needs the Linux build";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(m_spoolPath).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    {
        // The spool is one station's: a second one would send, and cut away, the first one's lines.
        const std::string lockPath = m_spoolPath + SPOOL_LOCK_SUFFIX;
        // Opened first so that the lock file exists, as the lock itself is taken through a
        // read-only open. If this worked and the exclusive open did not, the message takes it that
        // another station holds the file.
        os::AppendFile made;
        if (!made.Open(lockPath) || !m_spoolLock.Open(lockPath, os::ReadOnlyFile::Sharing::Exclusive)) {
            why = "the spool " + m_spoolPath + ": " +
                  (made.IsOpen() ? "another station uses it (give each station its own --spool)" : made.Why());
            return false;
        }
    }
    std::string spoolWhy;
    if (!m_spool.Open(m_spoolPath, spoolWhy)) {
        why = "the spool " + m_spoolPath + ": " + spoolWhy;
        m_spoolLock.Close();
        return false;
    }
    std::vector<std::string> lines;
    std::vector<uint64_t> ends;
    os::ReadOnlyFile reader;
    uint64_t size = 0;
    if (reader.Open(m_spoolPath))
        size = reader.Size();
    m_spool.ReadFrom(0, lines, ends);
    // A line torn by an earlier run becomes a line of its own with the next one written.
    const bool torn = size > (ends.empty() ? 0 : ends.back());
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // ends holds the offset after each whole line. With a size of 120 and a last end of 100,
        // 20 bytes belong to a torn line, which counts as one more.
        m_spooled = lines.size() + (torn ? 1 : 0);
    }
    std::string dbWhy;
    bool reached = false;
    {
        std::lock_guard<std::mutex> g(m_sendMutex);
        reached = Reach(After(DB_START_MS), dbWhy);
    }
    if (!reached) {
        why = shown + ": " + dbWhy;
        m_spool.Close();
        m_spoolLock.Close();
        return false;
    }
    m_stopping = false;
    m_thread = std::jthread(&CDatabaseRecord::Sender, this);
    return true;
}

void CDatabaseRecord::Close()
{
    // Close may run again, as the destructor does after an explicit call: once joined, the thread
    // is no longer joinable and this part is skipped.
    if (m_thread.joinable()) {
        {
            // m_stopping is atomic, yet it is set under the mutex: otherwise the change could fall
            // between Sender's test and its wait, and the wake-up would be lost.
            std::lock_guard<std::mutex> g(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        size_t read = 0;
        // One last attempt within a limited time. What the database does not take stays in the
        // spool for the next Open.
        if (Behind() > 0)
            SendSpool(After(DB_ATTEMPT_MS), read);
    }
    {
        std::lock_guard<std::mutex> g(m_sendMutex);
        m_conn->Drop();
    }
    m_spool.Close();
    m_spoolLock.Close();
}

// A listener is told at once when something already waits. It runs with m_tellMutex held, here and
// in Tell, so it must not set a listener or call anything that ends in Tell; Behind is possible,
// as it takes another mutex.
void CDatabaseRecord::OnBehind(std::function<void(size_t, const std::string&)> listener)
{
    Snapshot s;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        s = SnapLocked();
    }
    std::lock_guard<std::mutex> g(m_tellMutex);
    m_behind = std::move(listener);
    // What an earlier run left in the spool is behind from the start.
    m_toldBehind = 0;
    m_toldWhy.clear();
    if (s.behind > 0 && m_behind) {
        m_toldBehind = s.behind;
        m_toldWhy = s.why;
        m_behind(s.behind, s.why);
    }
}

void CDatabaseRecord::OnWarning(std::function<void(const std::string&)> listener)
{
    std::lock_guard<std::mutex> g(m_tellMutex);
    m_warn = std::move(listener);
}

size_t CDatabaseRecord::Behind() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_spooled;
}

std::string CDatabaseRecord::BehindWhy() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_spooled ? m_dbWhy : std::string();
}

// The schema is checked on a new connection only. The callers hold m_sendMutex, since the
// connection serves one thread at a time.
bool CDatabaseRecord::Reach(DbDeadline deadline, std::string& why)
{
    if (m_conn->Connected())
        return true;
    return m_conn->Connect(deadline, why) && PrepareSchema(deadline, why);
}

bool CDatabaseRecord::PrepareSchema(DbDeadline deadline, std::string& why)
{
    bool missing = false;
    if (!CheckSchema(*m_conn, deadline, missing, why))
        return false;
    if (!missing)
        return true;
    // Made by one station at a time; another may have made them while this one waited for the lock.
    const bool made =
        m_conn->Exec("BEGIN", {}, deadline, nullptr, why) &&
        m_conn->Exec("SELECT pg_advisory_xact_lock($1::bigint)", {std::string(SCHEMA_LOCK_KEY)}, deadline, nullptr,
                     why) &&
        m_conn->Exec(std::string("CREATE TABLE IF NOT EXISTS ") + SCHEMA_TABLE + " (version integer NOT NULL)", {},
                     deadline, nullptr, why) &&
        m_conn->Exec(CreateOutcomesSql(), {}, deadline, nullptr, why) &&
        m_conn->Exec(std::string("CREATE INDEX IF NOT EXISTS ") + OUTCOMES_TABLE + "_time ON " + OUTCOMES_TABLE +
                         " (time)",
                     {}, deadline, nullptr, why) &&
        m_conn->Exec(std::string("INSERT INTO ") + SCHEMA_TABLE + " (version) SELECT $1::integer WHERE NOT EXISTS " +
                         "(SELECT 1 FROM " + SCHEMA_TABLE + ")",
                     {std::to_string(RECORD_SCHEMA_VERSION)}, deadline, nullptr, why) &&
        m_conn->Exec("COMMIT", {}, deadline, nullptr, why);
    // Checked again, as another station may have entered a version that this one does not know.
    return made && CheckSchema(*m_conn, deadline, missing, why);
}

// The rows go in as one transaction, so a caller may treat a failure as nothing stored and send
// the same rows again.
bool CDatabaseRecord::Insert(const std::vector<DbValues>& rows, DbDeadline deadline, std::string& why)
{
    // A connection the server closed since (it restarted) is found out at BEGIN, and made again once.
    const bool had = m_conn->Connected();
    if (!Reach(deadline, why))
        return false;
    // The second try is for a connection that was open before the call. A fresh one that fails at
    // BEGIN is not tried again, and both tries share the deadline.
    if (!m_conn->Exec("BEGIN", {}, deadline, nullptr, why) &&
        !(had && Reach(deadline, why) && m_conn->Exec("BEGIN", {}, deadline, nullptr, why)))
        return false;
    const std::string sql = OutcomeInsertSql();
    for (const DbValues& row : rows)
        if (!m_conn->Exec(sql, row, deadline, nullptr, why))
            return false;
    return m_conn->Exec("COMMIT", {}, deadline, nullptr, why);
}

// True means that the line is in the database or in the spool. It blocks for the length of one
// attempt at most when it tries the database, plus any wait for m_sendMutex.
bool CDatabaseRecord::Keep(const std::string& line, const std::string& id)
{
    std::string outcomeId = id;
    if (outcomeId.empty()) {
        std::lock_guard<std::mutex> g(m_mutex);
        outcomeId = m_settings.station + "-" + std::to_string(++m_ownIds);
    }
    // The ordered type keeps the record's keys in the order they came. Host and station go along,
    // so a spooled line can be turned into a row without other context.
    const ojson entry = {{"id", outcomeId},
                         {"host", m_settings.host},
                         {"station", m_settings.station},
                         {"record", ojson::parse(line, nullptr, false)}};
    // Without the replace handler, dump would throw on bytes that are not UTF-8. The -1 writes the
    // entry without line breaks, one line to an outcome as the spool needs.
    const std::string spoolLine = entry.dump(-1, ' ', false, ojson::error_handler_t::replace);
    auto spool = [&] {
        Snapshot s;
        bool kept = false;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            kept = SpoolLocked(spoolLine);
            s = SnapLocked();
        }
        // Waking and telling come after m_mutex is released: Sender needs that mutex to go on, and
        // a listener may ask for Behind.
        m_wake.notify_all();
        Tell(s);
        return kept;
    };
    auto behind = [&] {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_spooled > 0 || m_spool.Pending() > 0;
    };
    // After outcomes that wait, so that they reach the database in their order.
    if (behind())
        return spool();
    DbValues row;
    std::string why;
    // An outcome that makes no row is spooled as well, and does not hold up later ones: SendSpool
    // leaves it out with a warning.
    if (!OutcomeRow(outcomeId, m_settings.host, m_settings.station, json::parse(line, nullptr, false), row, why))
        return spool();
    bool sent = false;
    {
        std::lock_guard<std::mutex> g(m_sendMutex);
        // Asked again under m_sendMutex. While this thread waited for it, another may have spooled
        // an outcome, and inserting now would overtake that one.
        if (behind())
            return spool();
        sent = Insert({row}, After(DB_ATTEMPT_MS), why);
    }
    if (sent)
        return true;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Set before spooling, so that the word to the listener carries the reason and Sender
        // waits out the pause instead of trying again at once.
        m_dbWhy = why;
        m_retryAt = Clock::now() + std::chrono::milliseconds(DB_RETRY_MS);
    }
    return spool();
}

bool CDatabaseRecord::SpoolLocked(const std::string& line)
{
    const size_t before = m_spool.Pending();
    const bool kept = m_spool.Keep(line);
    // Counts what reached the file. With 2 lines pending and all written, 2 + 1 - 0 = 3 are added;
    // if the write fails and 3 are pending, 2 + 1 - 3 = 0. The caller holds m_mutex.
    m_spooled += before + 1 - m_spool.Pending();
    ++m_version;
    return kept;
}

bool CDatabaseRecord::Retry()
{
    Snapshot s;
    bool kept = false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const size_t before = m_spool.Pending();
        kept = m_spool.Retry();
        m_spooled += before - m_spool.Pending();
        ++m_version;
        s = SnapLocked();
    }
    m_wake.notify_all();
    Tell(s);
    return kept;
}

size_t CDatabaseRecord::Pending() const { return m_spool.Pending(); }

// Gives back the record as Keep received it, without the id, host and station wrapped around it. A
// line that does not parse to such an entry is returned as it is.
std::vector<std::string> CDatabaseRecord::PendingLines() const
{
    std::vector<std::string> lines;
    for (const std::string& s : m_spool.PendingLines()) {
        const ojson entry = ojson::parse(s, nullptr, false);
        lines.push_back(entry.is_object() && entry.contains("record") ? entry["record"].dump() : s);
    }
    return lines;
}

// Empty while the spool itself has nothing to report, even with the database away; BehindWhy
// answers for that.
std::string CDatabaseRecord::Why() const
{
    const std::string spool = m_spool.Why();
    if (spool.empty())
        return {};
    std::lock_guard<std::mutex> g(m_mutex);
    return (m_dbWhy.empty() ? std::string() : "the database: " + m_dbWhy + "; ") + "the spool " + m_spoolPath + ": " +
           spool;
}

CDatabaseRecord::Snapshot CDatabaseRecord::SnapLocked()
{
    return {m_version, m_spooled, m_spooled ? m_dbWhy : std::string()};
}

void CDatabaseRecord::Tell(const Snapshot& s)
{
    std::lock_guard<std::mutex> g(m_tellMutex);
    // Two threads may come in either order: only the newer word counts.
    if (s.version <= m_told)
        return;
    m_told = s.version;
    // A newer snapshot with the same count and reason does not reach the listener.
    if (s.behind == m_toldBehind && s.why == m_toldWhy)
        return;
    m_toldBehind = s.behind;
    m_toldWhy = s.why;
    if (m_behind)
        m_behind(s.behind, s.why);
}

void CDatabaseRecord::Warn(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_tellMutex);
    if (m_warn)
        m_warn(text);
}

// Returns true when the lines read were sent or left out; read then tells how many there were, and
// is 0 after a failure.
bool CDatabaseRecord::SendSpool(DbDeadline deadline, size_t& read)
{
    read = 0;
    // Held for the whole pass, so that no direct insert from Keep gets in between the batches.
    std::lock_guard<std::mutex> send(m_sendMutex);
    std::vector<std::string> lines;
    std::vector<uint64_t> ends;
    uint64_t from = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        from = m_sentBytes;
        m_spool.ReadFrom(from, lines, ends);
    }
    std::string why;
    for (size_t at = 0; at < lines.size();) {
        std::vector<DbValues> rows;
        const size_t upTo = std::min(lines.size(), at + DB_SEND_BATCH);
        for (size_t i = at; i < upTo; ++i) {
            const json entry = json::parse(lines[i], nullptr, false);
            DbValues row;
            std::string bad;
            // The tests come in this order because [] on a const object requires the key to exist.
            // A line without host or station gets this station's own.
            const bool ok = entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                            entry.contains("record") &&
                            OutcomeRow(entry["id"], entry.value("host", m_settings.host),
                                       entry.value("station", m_settings.station), entry["record"], row, bad);
            if (ok)
                rows.push_back(std::move(row));
            else
                Warn("the spool " + m_spoolPath + ": a line that is no outcome is left out" +
                     (bad.empty() ? std::string() : ": " + bad));
        }
        // A batch in which no line made a row counts as sent. Otherwise it would stay at the head
        // of the spool and block what follows.
        const bool sent = rows.empty() || Insert(rows, deadline, why);
        Snapshot s;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (sent) {
                // Moves on only after the batch was committed, so a failed batch is read again
                // from its first line.
                m_sentBytes = ends[upTo - 1];
                // Lines left out are subtracted too, as they were counted when spooled. The min
                // keeps the unsigned count from wrapping below zero.
                m_spooled -= std::min(m_spooled, upTo - at);
            } else {
                m_dbWhy = why;
            }
            ++m_version;
            s = SnapLocked();
        }
        Tell(s);
        if (!sent)
            return false;
        at = upTo;
    }
    Snapshot s;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // The spool starts afresh only when its size is still what was sent. If a line was added
        // meanwhile, m_sentBytes stays and the next pass reads on from there.
        if (m_spool.EmptyIfSize(m_sentBytes)) {
            m_sentBytes = 0;
            m_spooled = 0;
        }
        // The database took what it was given: what still waits came meanwhile.
        m_dbWhy.clear();
        ++m_version;
        s = SnapLocked();
    }
    Tell(s);
    read = lines.size();
    return true;
}

void CDatabaseRecord::Sender()
{
    // The mutex is held except during the waits and the sending, so the tests below see a
    // consistent count and retry time.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_spooled == 0) {
            m_wake.wait(lock, [&] { return m_stopping || m_spooled > 0; });
            continue;
        }
        if (Clock::now() < m_retryAt) {
            // Only stopping ends the pause early. New lines wake the thread too, but the predicate
            // sends it back to sleep, so a database that is away is not tried again for each
            // outcome.
            m_wake.wait_until(lock, m_retryAt, [&] { return m_stopping.load(); });
            continue;
        }
        // Has to be released here: SendSpool takes m_sendMutex and then m_mutex, and keeping it
        // would block this thread on itself.
        lock.unlock();
        size_t read = 0;
        const bool taken = SendSpool(After(DB_ATTEMPT_MS), read);
        lock.lock();
        // Lines that came while it sent go at once; those the database did not take, later (as do
        // lines still pending, should the spool hold no whole one yet).
        if (!taken || read == 0)
            m_retryAt = Clock::now() + std::chrono::milliseconds(DB_RETRY_MS);
    }
}

}  // namespace ostra::app
