// Reading a station's record back: the outcomes a record file or a database keeps, each as the
// object of its record line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostra::app {

class IRecordReader {
public:
    virtual ~IRecordReader() = default;
    // Every outcome the record holds, oldest first, each as its record line's object. False, with a
    // reason fit to show (never a password), when the record cannot be read.
    virtual bool ReadAll(std::vector<nlohmann::json>& outcomes, std::string& why) = 0;
};

}  // namespace ostra::app
