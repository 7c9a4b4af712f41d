// The desktop program: one window, no command-line arguments of its own beyond --help and --version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/ToolHelp.h"
#include "ui/PellanApp.h"

namespace {

// Without a display the toolkit would abort; one plain line is kinder.
bool HasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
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
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(WindowHelpText().c_str(), stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::fputs(WindowVersionText().c_str(), stdout);
            return 0;
        }
    }
    if (!HasDisplay()) {
        std::fputs("ostra-tool: no display to open the window on (DISPLAY is not set); see ostra --help for the "
                   "command line\n",
                   stderr);
        return 1;
    }
    return theApp.Run(argc, argv);
}
