/*
 * Sorts a command line into option values, positional words and a verbosity count. The options
 * common to all commands are tried first, then the command's own rules; the first bad option ends
 * the parse with a message. Results are added to what `out` already holds, and what was read
 * before an error stays there.
 */
#include "cli/Args.h"

#include <cstring>

namespace ostra::cli {

bool ParseArgs(int argc, char** argv, std::initializer_list<OptionRule> options, bool verbose, Args& out,
               std::string& error)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" is too short to be an option and counts as positional.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help" || a == "--json") {
            out.given[a == "-h" ? "--help" : a].push_back("");
            continue;
        }
        if (verbose && (a == "-v" || a == "--verbose" || a == "-vv")) {
            out.verbosity += a == "-vv" ? 2 : 1;
            continue;
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& o : options)
            if (a == o.name)
                rule = &o;
        if (!rule) {
            error = "unknown option '" + a + "'";
            return false;
        }
        if (!rule->takesValue) {
            out.given[a].push_back("");
            continue;
        }
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like: "--port --json" gives --port the value
        // "--json".
        out.given[a].push_back(argv[++i]);
    }
    return true;
}

}  // namespace ostra::cli
