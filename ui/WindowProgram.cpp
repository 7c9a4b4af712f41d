/*
 * Reads the window program's options and picks what runs. Help and version text are printed before
 * the display check, so both work without a display. Otherwise a display problem ends the program
 * with code 1, and either the station window or the main window's Run supplies the exit code.
 */
#include <cstdio>
#include <cstring>

#include "app/ToolHelp.h"
#include "ui/DisplayCheck.h"
#include "ui/PellanApp.h"
#include "ui/StationWindow.h"

namespace ostra::ui {

int RunWindowProgram(int argc, char** argv, CPellanApp& app)
{
    bool station = false;
    const char* image = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--station")) {
            station = true;
            // An argument after --station counts as its image unless it starts with a dash.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                image = argv[i + 1];
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(app::WindowHelpText(true).c_str(), stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::fputs(app::WindowVersionText().c_str(), stdout);
            return 0;
        }
    }
    // Without a display the toolkit would abort; one plain line is kinder.
    const std::string problem = DisplayProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "ostra-tool: %s; see ostra --help for the command line\n", problem.c_str());
        return 1;
    }
    if (station)
        return RunStationWindow(argc, argv, image);
    return app.Run(argc, argv);
}

}  // namespace ostra::ui
