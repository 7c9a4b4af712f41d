// The window with its screenshot hook (scripts/screenshot.sh): a test program, never installed.
#include "tools/shot/ScreenshotHook.h"
#include "ui/PellanApp.h"

using namespace ostra;

ui::CPellanApp theApp(ui::InstallScreenshotHook);

int main(int argc, char** argv) { return ui::RunWindowProgram(argc, argv, theApp); }
