// The command line's JSON: documents built with the JSON library, keys in the order they are set,
// written on one line in the two spellings the commands have always used.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ostra::cli {

namespace json {

using Value = nlohmann::ordered_json;

// A decimal text as a JSON number; null when the text is not one (for example empty: not known).
Value Number(const std::string& text);
// A text, or null when it is empty.
Value TextOrNull(const std::string& text);

// {"a":1,"b":[2,3]}: download's objects.
std::string Compact(const Value& value);
// {"a": 1, "b": [2, 3]}: info, versions and ports.
std::string Spaced(const Value& value);

}  // namespace json

}  // namespace ostra::cli
