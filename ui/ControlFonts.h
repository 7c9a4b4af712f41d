// The four fonts laid over groups of controls, toolkit-free: each window builds them its own way.
#pragma once

#include <vector>

#include "app/Resource.h"

namespace ostra::ui {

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
        {14,
         6,
         300,
         {app::IDC_GROUP_STATUS, app::IDC_GROUP_CURRENT, app::IDC_GROUP_FILE, app::IDC_AUTO_CONNECT, app::IDC_RECOVERY,
          app::IDC_STATUS_LINE}},
        {14,
         7,
         300,
         {app::IDC_OPEN, app::IDC_FILE_NAME, app::IDC_START_DOWNLOAD, app::IDC_CLOSE, app::IDC_READ_VERSION}},
        {23, 10, 900, {app::IDC_CONNECTION}},
        {16,
         8,
         300,
         {app::IDC_LABEL_MODEL_DEV, app::IDC_LABEL_VER_DEV, app::IDC_LABEL_MODEL_FILE, app::IDC_LABEL_VER_FILE,
          app::IDC_DEV_MODEL, app::IDC_DEV_UI, app::IDC_DEV_DSP, app::IDC_DEV_GPS, app::IDC_FILE_MODEL,
          app::IDC_FILE_UI, app::IDC_FILE_DSP, app::IDC_FILE_GPS}},
        {app::IDC_DEV_DB, app::IDC_FILE_DB},
    };
    return fonts;
}

}  // namespace ostra::ui
