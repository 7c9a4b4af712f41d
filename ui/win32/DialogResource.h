// Dialog template 102 and icon 147 in the forms the Windows dialog manager and icon functions take,
// built at run time from the toolkit-free data in resources/.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/DialogTemplate.h"
#include "resources/MainIcon.h"

namespace ostra::ui {

namespace w32 {

// An extended in-memory dialog template (DLGTEMPLATEEX with its items), DWORD-aligned. The frame is a
// fixed pop-up with caption, system menu and minimise box, visible, with its own taskbar button;
// the controls keep template order, which is also their creation and tab order.
std::vector<uint8_t> BuildDialogTemplate(const resources::DialogTemplate& tmpl);

// One icon image as a resource-format icon (header, palette, colour bits, mask, rows bottom-up),
// for CreateIconFromResourceEx.
std::vector<uint8_t> BuildIconResource(const resources::IconImage& img);

// The image of that size with the most colours, or nullptr.
const resources::IconImage* PickIconImage(const std::vector<resources::IconImage>& images, int size);

}  // namespace w32

}  // namespace ostra::ui
