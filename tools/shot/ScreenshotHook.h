// Pictures of the window for looking at the layout (scripts/screenshot.sh).
//   OSTRA_SCREENSHOT=PREFIX          saves PREFIX.png shortly after start-up, then ends the program.
//   OSTRA_SCREENSHOT_DOWNLOAD=1      also presses "Start Download" and saves PREFIX-download.png while
//                                    the bar moves, PREFIX-message.png and PREFIX-done.png at the end.
// Without OSTRA_SCREENSHOT nothing is installed.
#pragma once

namespace ostra::ui {
class CQtWindow;
void InstallScreenshotHook(CQtWindow& window);
}
