#include "image/VersionText.h"

namespace ostra::image {

namespace {

// Digit groups of a date stamp yyyymmdd.
struct DigitGroup {
    size_t at, length;
};
constexpr DigitGroup YEAR{0, 4}, MONTH{4, 2}, DAY{6, 2};

std::optional<std::string> Padded(const std::string& d, const char* suffix)
{
    // Pads to at least three digits; four pass unchanged, so 1234 with "." gives "1234.".
    switch (d.size()) {
    case 1:
        return "00" + d + suffix;
    case 2:
        return "0" + d + suffix;
    case 3:
    case 4:
        return d + suffix;
    default:
        return std::nullopt;
    }
}

// Decimal value of a short run of characters, as the C library would read it (sign allowed).
int FieldValue(const std::string& text, DigitGroup group)
{
    std::string field = text.substr(group.at, group.length);
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    int value = 0;
    // Stops at the first non-digit and yields 0 when there is none to read, which the range checks
    // for year, month and day all reject.
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + (field[i] - '0');
    return negative ? -value : value;
}

}  // namespace

std::optional<std::string> DottedVersionText(const std::string& digits) { return Padded(digits, "."); }
std::optional<std::string> PlainVersionText(const std::string& digits) { return Padded(digits, ""); }

std::optional<std::string> HundredthsText(const std::string& d)
{
    // The last two digits are always the fraction: 12 -> "0.12", 105 -> "1.05", 1234 -> "12.34".
    switch (d.size()) {
    case 1:
        return "0.0" + d;
    case 2:
        return "0." + d;
    case 3:
        return d.substr(0, 1) + "." + d.substr(1);
    case 4:
        return d.substr(0, 2) + "." + d.substr(2);
    default:
        return std::nullopt;
    }
}

bool IsValidDateStamp(const std::string& text)
{
    // The length check comes first because the groups are cut at fixed positions. A minus sign
    // counts as a character: "-2014123" has eight, but its year reads as -201 and fails.
    if (text.size() != DATE_STAMP_DIGITS)
        return false;
    int year = FieldValue(text, YEAR);
    int month = FieldValue(text, MONTH);
    int day = FieldValue(text, DAY);
    return year >= FIRST_DATE_YEAR && year <= LAST_DATE_YEAR && month >= 1 && month <= MONTHS_PER_YEAR && day >= 1 &&
           day <= MAX_DAY_OF_MONTH;
}

std::optional<std::string> DateText(const std::string& text)
{
    if (text.size() != DATE_STAMP_DIGITS)
        return std::nullopt;
    auto group = [&](DigitGroup g) { return text.substr(g.at, g.length); };
    return "," + group(YEAR) + "/" + group(MONTH) + "/" + group(DAY);
}

}  // namespace ostra::image
