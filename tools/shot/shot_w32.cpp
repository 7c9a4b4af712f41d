// The Windows window with its screenshot hook (scripts/screenshot-windows.sh, the window's download
// under wine) and the station's window with its probe: a test program, never shipped.
#include "tools/shot/ScreenshotW32.h"
#include "tools/shot/StationProbeW32.h"
#include "ui/PellanApp.h"
#include "ui/win32/StationWindowW32.h"

using namespace ostra;

ui::CPellanApp theApp(ui::w32::InstallScreenshotHook);

int main(int argc, char** argv)
{
    ui::SetStationWindowHook(ui::w32::InstallStationProbe);
    return ui::RunWindowProgram(argc, argv, theApp);
}
