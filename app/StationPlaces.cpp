#include "app/StationPlaces.h"

namespace ostra::app {

namespace {

constexpr char SPACES[] = " \t\r";
constexpr char COMMENT = '#';

std::string Trim(const std::string& s)
{
    const size_t from = s.find_first_not_of(SPACES);
    if (from == std::string::npos)
        return {};
    return s.substr(from, s.find_last_not_of(SPACES) - from + 1);
}

}  // namespace

std::string PlaceOf(const std::map<std::string, std::string>& places, const std::string& position)
{
    if (position.empty())
        return {};
    const auto it = places.find(position);
    return it == places.end() ? std::string() : it->second;
}

bool AddPlace(const std::string& assignment, std::map<std::string, std::string>& places, std::string& error)
{
    // The first '=' splits, so a name may hold more of them: "1-1 = a=b" gives position "1-1" and
    // name "a=b".
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        error = "'" + assignment + "' is not POSITION=NAME";
        return false;
    }
    const std::string position = Trim(assignment.substr(0, eq)), name = Trim(assignment.substr(eq + 1));
    if (position.empty() || name.empty()) {
        error = "'" + assignment + "' has " + (position.empty() ? "no position" : "no name");
        return false;
    }
    // Repeating a position with the same name passes; a different name fails and leaves the first
    // in place.
    const auto it = places.find(position);
    if (it != places.end() && it->second != name) {
        error = "position " + position + " is named twice ('" + it->second + "' and '" + name + "')";
        return false;
    }
    places[position] = name;
    return true;
}

bool ParsePlaces(const std::string& text, std::map<std::string, std::string>& places, std::string& error)
{
    size_t number = 0;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(from, end - from));
        from = end + 1;
        // Counts skipped lines too, so the number in an error matches the text.
        ++number;
        if (line.empty() || line[0] == COMMENT)
            continue;
        std::string why;
        // Places from the lines before a bad one stay in the map.
        if (!AddPlace(line, places, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace ostra::app
