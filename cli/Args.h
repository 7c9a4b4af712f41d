// The command line's options: one small parser for every command, so that they all take "--", name
// an unknown option, and count -v alike.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace ostra::cli {

struct OptionRule {
    const char* name;         // "--port"
    bool takesValue = false;
};

struct Args {
    std::map<std::string, std::vector<std::string>> given;  // option -> its values (one empty per flag)
    std::vector<std::string> positional;
    int verbosity = 0;                                      // -v, --verbose, -vv

    bool Has(const std::string& option) const { return given.count(option) != 0; }
    std::vector<std::string> Values(const std::string& option) const
    {
        auto it = given.find(option);
        return it == given.end() ? std::vector<std::string>{} : it->second;
    }
};

// False with a message ("unknown option '--bogus'") for a usage error. "--help", "-h", "--json" are
// always known; "-v"/"--verbose" when verbose is allowed.
bool ParseArgs(int argc, char** argv, std::initializer_list<OptionRule> options, bool verbose, Args& out,
               std::string& error);

}  // namespace ostra::cli
