#include "cli/Json.h"

#include <cstdio>

namespace ostra::cli {

namespace json {

namespace {

// Times are written to the millisecond, as they are measured.
constexpr const char* FLOAT_FORMAT = "%.3f";

void Write(const Value& value, const char* itemSep, const char* keySep, std::string& out)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first)
                out += itemSep;
            first = false;
            out += Value(key).dump();
            out += keySep;
            Write(item, itemSep, keySep, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i)
                out += itemSep;
            Write(value[i], itemSep, keySep, out);
        }
        out += ']';
    } else if (value.is_number_float()) {
        char text[48];
        std::snprintf(text, sizeof text, FLOAT_FORMAT, value.get<double>());
        out += text;
    } else {
        // Bytes that are not UTF-8 (a file name, a device's text) become U+FFFD: the object stays JSON.
        out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
    }
}

}  // namespace

Value Number(const std::string& text)
{
    // Skips one leading minus; an empty text or a lone "-" then ends at the size check.
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return nullptr;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return nullptr;
    // Digits alone do not make a JSON number: "007" passes the loop but fails to parse, giving a
    // discarded value, and a number too large for 64 bits is parsed as a float. Neither is an
    // integer, so both return null.
    const Value number = Value::parse(text, nullptr, false);
    return number.is_number_integer() ? number : Value(nullptr);
}

Value TextOrNull(const std::string& text) { return text.empty() ? Value(nullptr) : Value(text); }

std::string Compact(const Value& value)
{
    std::string out;
    Write(value, ",", ":", out);
    return out;
}

std::string Spaced(const Value& value)
{
    std::string out;
    Write(value, ", ", ": ", out);
    return out;
}

}  // namespace json

}  // namespace ostra::cli
