// The database record's parsers: a spool line becomes a row only when it is an outcome, a row read
// back becomes an object whatever it holds, and a connection string keeps no password once shown.
//
// Input: one byte choosing what the rest is (even: a spool line's record object; odd: a connection
// string, and the same bytes cut at '\n' as a row read back).
#include <string>

#include "app/RecordDatabase.h"
#include "fuzz/FuzzSupport.h"

using namespace ostra;

namespace {

constexpr size_t ROW_VALUES = 30;  // read back: host, station and the record line's columns
constexpr size_t ROW_COLUMNS = 31;  // written: the id besides

void SpoolLine(const std::string& text)
{
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded())
        return;
    app::DbValues row;
    std::string why;
    if (!app::OutcomeRow("id", "host", "station", line, row, why)) {
        fuzz::Check(!why.empty(), "a refused line has a reason");
        return;
    }
    fuzz::Check(row.size() == ROW_COLUMNS, "a row has every column");
    for (const auto& v : row)
        fuzz::Check(!v || v->find('\0') == std::string::npos, "no NUL reaches the server");
}

// A password shorter than this may stand anywhere else in the string by chance.
constexpr size_t TELLING_PASSWORD = 6;

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void Connection(const std::string& text)
{
    const std::string shown = app::RedactConnection(text);
    const std::string password = app::ConnectionPassword(text);
    if (!password.empty())
        fuzz::Check(shown.find(app::REDACTED_PASSWORD) != std::string::npos, "a password is shown redacted", shown);
    // A password that stands once in the string, as it is written there, is gone from what is shown.
    // Quoted, escaped or percent-encoded, it is written otherwise than it reads, and the text it reads
    // as may stand elsewhere by chance.
    if (password.size() >= TELLING_PASSWORD && password.find('*') == std::string::npos &&
        text.find_first_of("%\\'") == std::string::npos &&
        Occurrences(text, password) == 1)
        fuzz::Check(shown.find(password) == std::string::npos, "no password left in", shown);

    app::DbValues row;
    size_t at = 0;
    while (row.size() < ROW_VALUES) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            row.push_back(std::nullopt);
            continue;
        }
        row.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const nlohmann::json object = app::OutcomeObject(row);
    fuzz::Check(object.is_object() && object.contains("time") && object.contains("station"),
                "a row read back is an outcome's object");
    object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        SpoolLine(text);
    else
        Connection(text);
    return 0;
}
