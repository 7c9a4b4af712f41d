// ostra doctor [--json]: what on this machine stops a download, one check per line, each with what
// it saw and the step that mends it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Doctor.h"
#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Json.h"

namespace ostra::cli {

int CmdDoctor(int argc, char** argv)
{
    Args args;
    std::string error;
    const bool parsed = ParseArgs(argc, argv, {}, false, args, error);
    // Looked up before the parse result is tested, because the usage error below needs to know
    // which form of output was asked for.
    const bool asJson = args.Has("--json");
    if (!parsed)
        return UsageError("doctor", error, HELP_DOCTOR, asJson);
    if (args.Has("--help")) {
        std::fputs(HELP_DOCTOR, stdout);
        return 0;
    }
    if (!args.positional.empty())
        return UsageError("doctor", "unexpected argument '" + args.positional.front() + "'", HELP_DOCTOR, asJson);

    const std::vector<app::DoctorCheck> checks = app::Diagnose(serial::machine::Read());
    int problems = 0, warnings = 0;
    for (const app::DoctorCheck& c : checks) {
        // A comparison adds 1 when true and 0 when false, so each check raises at most one of the
        // two counters and any other status raises neither.
        problems += c.status == app::CheckStatus::Problem;
        warnings += c.status == app::CheckStatus::Warning;
    }
    if (asJson) {
        json::Value list = json::Value::array();
        for (const app::DoctorCheck& c : checks)
            list.push_back({{"check", c.check},
                            {"about", json::TextOrNull(c.about)},
                            {"status", app::StatusWord(c.status)},
                            {"saw", c.saw},
                            {"mend", json::TextOrNull(c.mend)}});
        std::printf("%s\n", json::Spaced({{"checks", list}, {"problems", problems}, {"warnings", warnings}}).c_str());
    } else {
        // The widths are minimums: a longer status or check name pushes the rest of its row to the
        // right and is not cut. An empty about or mend leaves out its separator as well, so no
        // stray ": " or " -> " is printed.
        for (const app::DoctorCheck& c : checks) {
            const std::string about = c.about.empty() ? "" : c.about + ": ";
            const std::string mend = c.mend.empty() ? "" : " -> " + c.mend;
            std::printf("%-8s %-13s %s%s%s\n", app::StatusWord(c.status), c.check.c_str(), about.c_str(), c.saw.c_str(),
                        mend.c_str());
        }
    }
    // Warnings do not affect the exit status: two warnings and no problem give 0, while a single
    // problem gives EXIT_FAILED. The JSON and text forms share this result.
    return problems ? EXIT_FAILED : 0;
}

}  // namespace ostra::cli
