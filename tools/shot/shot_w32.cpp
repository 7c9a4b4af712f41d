// The Windows window with its screenshot hook (scripts/screenshot-windows.sh, the window's download
// under wine) and the station's window with its probe: a test program, never shipped.
#include "tools/shot/ScreenshotW32.h"
#include "tools/shot/StationProbeW32.h"
#include "ui/PellanApp.h"
#include "ui/win32/StationWindowW32.h"

CPellanApp theApp(ui::w32::InstallScreenshotHook);

int main(int argc, char** argv)
{
    SetStationWindowHook(ui::w32::InstallStationProbe);
    return RunWindowProgram(argc, argv, theApp);
}
