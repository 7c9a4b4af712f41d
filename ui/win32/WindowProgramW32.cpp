#include "ui/PellanApp.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/ToolHelp.h"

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
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Say(WindowHelpText());
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            Say(WindowVersionText());
            return 0;
        }
    }
    return app.Run(argc, argv);
}
