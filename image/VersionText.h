// Display texts of versions, database dates and numbers, shared by the file and the device side.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "image/ImageFormat.h"

namespace ostra::image {

// Each form takes a decimal text without leading zeros; nullopt when its length is not 1 to 4,
// in which case the caller leaves the control's text as it was.
std::optional<std::string> DottedVersionText(const std::string& digits);      // 7 -> "007."
std::optional<std::string> PlainVersionText(const std::string& digits);       // 7 -> "007"
std::optional<std::string> HundredthsText(const std::string& digits);         // 5 -> "0.05"

// A kind-3 database stamp is a date written yyyymmdd.
constexpr size_t DATE_STAMP_DIGITS = 8;
constexpr int FIRST_DATE_YEAR = 2014;
constexpr int LAST_DATE_YEAR = 2114;
constexpr int MONTHS_PER_YEAR = 12;
constexpr int MAX_DAY_OF_MONTH = 31;  // not compared with the length of the month

// An 8-character stamp text yyyymmdd with 2014 <= yyyy <= 2114, 1 <= mm <= 12, 1 <= dd <= 31
// (the day is not checked against the month).
bool IsValidDateStamp(const std::string& text);
// ",yyyy/mm/dd" from an 8-character stamp text; nullopt for any other length.
std::optional<std::string> DateText(const std::string& text);

// Placeholders.
constexpr const char NO_VERSION_DOTTED[] = "000.";   // component not in the image
constexpr const char NO_VERSION_PLAIN[] = "000";
constexpr const char NO_DB_TEXT[] = ",000";
constexpr const char BAD_VERSION_DOTTED[] = "___.";  // not correct / not available
constexpr const char BAD_VERSION_PLAIN[] = "___";
constexpr const char BAD_MODEL_TEXT[] = "___";
constexpr const char BAD_DB_TEXT[] = ",---";

}  // namespace ostra::image
