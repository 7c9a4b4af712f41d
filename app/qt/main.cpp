// The desktop program: one window, no command-line arguments of its own beyond --help and --version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ui/PellanApp.h"

#ifndef OSTRA_VERSION
#define OSTRA_VERSION "0"
#endif

namespace {

const char HELP[] =
    "usage: ostra-tool [--help] [--version]\n"
    "The window of the download tool: pick an image with \"Open\", read the device with \"Read Version\"\n"
    "(or tick \"auto connect\"), and press \"Start Download\". It keeps its settings in\n"
    "VantrelOstraToolv00.ini in the working directory.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "OSTRA_PORTS (paths separated by ':') replaces the system's list of serial ports.\n"
    "The same work from a terminal: ostra --help.\n";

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
            std::fputs(HELP, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("ostra-tool %s\n", OSTRA_VERSION);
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
