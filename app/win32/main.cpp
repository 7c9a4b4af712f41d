// The desktop program on Windows: one window; --help and --version answer in the console it was
// started from, without opening it.
#include <windows.h>

#include <cstdio>
#include <cstring>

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
    "OSTRA_PORTS (names separated by ';') replaces the system's list of serial ports.\n"
    "The same work from a console: ostra --help.\n";

// A window program has no console of its own; text goes to the one it was started from, if any.
void Say(const char* text)
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* out = nullptr;
        if (freopen_s(&out, "CONOUT$", "w", stdout) == 0) {
            std::fputs(text, stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

CPellanApp theApp;

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Say(HELP);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            Say("ostra-tool " OSTRA_VERSION "\n");
            return 0;
        }
    }
    return theApp.Run(argc, argv);
}
