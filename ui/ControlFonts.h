// The four fonts laid over groups of controls, toolkit-free: each window builds them its own way.
#pragma once

#include <vector>

#include "app/Resource.h"

namespace ui {

struct FontGroup {
    int height, width, weight;  // logical units (pixels); weight 100..900
    std::vector<int> ids;       // controls it is applied to, in this order
};
// In creation order: group, button, heading, value; the button font also goes to the two database values.
struct ControlFonts {
    FontGroup group, button, heading, value;
    std::vector<int> buttonTail;
};

inline const ControlFonts& PellanControlFonts()
{
    static const ControlFonts fonts{
        {14, 6, 300, {IDC_GROUP_STATUS, IDC_GROUP_CURRENT, IDC_GROUP_FILE, IDC_AUTO_CONNECT, IDC_RECOVERY, IDC_STATUS_LINE}},
        {14, 7, 300, {IDC_OPEN, IDC_FILE_NAME, IDC_START_DOWNLOAD, IDC_CLOSE, IDC_READ_VERSION}},
        {23, 10, 900, {IDC_CONNECTION}},
        {16, 8, 300,
         {IDC_LABEL_MODEL_DEV, IDC_LABEL_VER_DEV, IDC_LABEL_MODEL_FILE, IDC_LABEL_VER_FILE, IDC_DEV_MODEL, IDC_DEV_UI,
          IDC_DEV_DSP, IDC_DEV_GPS, IDC_FILE_MODEL, IDC_FILE_UI, IDC_FILE_DSP, IDC_FILE_GPS}},
        {IDC_DEV_DB, IDC_FILE_DB},
    };
    return fonts;
}

}  // namespace ui
