#include "ui/PellanApp.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/ToolHelp.h"
#include "ui/win32/StationWindowW32.h"

namespace ostra::ui {

namespace {

// A window program has no console of its own; text goes to the one it was started from, if any.
void Say(const std::string& text)
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* out = nullptr;
        if (freopen_s(&out, "CONOUT$", "w", stdout) == 0) {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int RunWindowProgram(int argc, char** argv, CPellanApp& app)
{
    bool station = false;
    const char* image = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--station")) {
            station = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                image = argv[i + 1];
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Say(app::WindowHelpText(true));
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            Say(app::WindowVersionText());
            return 0;
        }
    }
    if (station)
        return RunStationWindowW32(image);
    return app.Run(argc, argv);
}

}  // namespace ostra::ui
