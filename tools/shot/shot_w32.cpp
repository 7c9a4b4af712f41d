// The Windows window with its screenshot hook (scripts/screenshot-windows.sh, the window's download
// under wine): a test program, never shipped.
#include "tools/shot/ScreenshotW32.h"
#include "ui/PellanApp.h"

CPellanApp theApp(ui::w32::InstallScreenshotHook);

int main(int argc, char** argv) { return RunWindowProgram(argc, argv, theApp); }
