// The desktop program: the main window, or with --station [IMAGE] the station's window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/ToolHelp.h"
#include "ui/PellanApp.h"
#include "ui/StationWindow.h"

namespace {

// Without a display the toolkit would abort; one plain line is kinder.
bool HasDisplay()
{
    // A platform plugin named here, such as offscreen, may need no display, so any non-empty value
    // passes.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    // Either X11 or Wayland is enough; a variable set to nothing counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

}  // namespace

CPellanApp theApp;

int main(int argc, char** argv)
{
    bool station = false;
    const char* image = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--station")) {
            station = true;
            // An argument starting with '-' is left to be read as an option. The image is not
            // skipped, but on its own turn it matches none.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                image = argv[i + 1];
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(WindowHelpText(true).c_str(), stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::fputs(WindowVersionText().c_str(), stdout);
            return 0;
        }
    }
    // Tested after the options, so --help and --version answer without a display.
    if (!HasDisplay()) {
        std::fputs("ostra-tool: no display to open the window on (DISPLAY is not set); see ostra --help for the "
                   "command line\n",
                   stderr);
        return 1;
    }
    // image is still null when --station came without a path.
    if (station)
        return RunStationWindow(argc, argv, image);
    return theApp.Run(argc, argv);
}
