// The window with its screenshot hook (scripts/screenshot.sh): a test program, never installed.
#include "tools/shot/ScreenshotHook.h"
#include "ui/PellanApp.h"

CPellanApp theApp(ui::InstallScreenshotHook);

int main(int argc, char** argv) { return RunWindowProgram(argc, argv, theApp); }
