// Minimal JSON output helpers for the command-line tool.
#pragma once

#include <cstdio>
#include <string>

namespace json {

// A JSON string literal, quotes included. Bytes above 0x7F pass through unchanged.
inline std::string Quote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// A decimal text as a JSON number; null when the text is not one (for example empty: not known).
inline std::string Number(const std::string& text)
{
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return "null";
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return "null";
    return text;
}

}  // namespace json
