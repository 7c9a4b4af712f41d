// Pictures of the window for looking at the layout (scripts/screenshot-windows.sh), as on the Qt
// build: OSTRA_SCREENSHOT=PREFIX saves PREFIX.png shortly after start-up and ends the program;
// OSTRA_SCREENSHOT_DOWNLOAD=1 also presses "Start Download" and saves PREFIX-download.png while the
// bar moves, PREFIX-message.png and PREFIX-done.png at the end. Without OSTRA_SCREENSHOT nothing
// is installed.
#pragma once

#include "ui/win32/Win32Api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostra::ui {
class CWin32Window;
}

namespace ostra::ui::w32 {

void InstallScreenshotHook(CWin32Window& window);

// What the screen shows of a window, frame included, as a PNG file.
bool Capture(HWND h, const std::string& path);

// 24-bit RGB rows, top first, as a PNG file's bytes (stored, not compressed).
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace ostra::ui::w32
