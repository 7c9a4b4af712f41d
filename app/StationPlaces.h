// The names an operator gives the positions of a bench ("1-1.3 = left front").
#pragma once

#include <map>
#include <string>

namespace ostra::app {

// The name of a position; empty when it has none.
std::string PlaceOf(const std::map<std::string, std::string>& places, const std::string& position);

// One "POSITION=NAME" (as --name gives it) into places; false with why.
bool AddPlace(const std::string& assignment, std::map<std::string, std::string>& places, std::string& error);

// A file's "position = name" lines into places: blank lines and lines starting with '#' are skipped,
// spaces around either side are not part of it. False with the first bad line's number and why.
bool ParsePlaces(const std::string& text, std::map<std::string, std::string>& places, std::string& error);

}  // namespace ostra::app
