#include "resources/DialogTemplate.h"

#include <iterator>

#include "app/Resource.h"

namespace ostra::resources {

namespace {

// Shared style sets for the rows below; a row adds further bits where it needs them, as Open does
// for centred text.
constexpr unsigned BUTTON = STYLE_TABSTOP;
constexpr unsigned VALUE = STYLE_VCENTER;
constexpr unsigned CHECK = STYLE_AUTOCHECK | STYLE_TABSTOP;

const ControlTemplate kControls[] = {
    {app::IDC_OPEN, ControlKind::PushButton, "Open", 22, 150, 80, 15, BUTTON | STYLE_CENTER_TEXT},
    {app::IDC_FILE_NAME, ControlKind::EditBox, "", 109, 150, 119, 14,
     STYLE_BORDER | STYLE_READONLY | STYLE_AUTOHSCROLL | STYLE_TABSTOP},
    {app::IDC_START_DOWNLOAD, ControlKind::PushButton, "Start Download", 22, 235, 80, 15, BUTTON},
    {app::IDC_PROGRESS, ControlKind::ProgressBar, nullptr, 22, 257, 205, 12, STYLE_SMOOTH | STYLE_BORDER},
    {app::IDC_DEV_UI, ControlKind::StaticText, "", 141, 89, 25, 20, VALUE},
    {app::IDC_DEV_GPS, ControlKind::StaticText, "", 191, 89, 26, 20, VALUE},
    {app::IDC_FILE_UI, ControlKind::StaticText, "", 141, 177, 22, 22, VALUE},
    {app::IDC_CLOSE, ControlKind::PushButton, "Close", 160, 294, 80, 15, BUTTON},
    {app::IDC_DEV_DSP, ControlKind::StaticText, "", 166, 89, 24, 20, VALUE},
    {app::IDC_GROUP_CURRENT, ControlKind::GroupBox, "Current Version", 11, 46, 229, 82, STYLE_NONE},
    {app::IDC_DEV_MODEL, ControlKind::StaticText, "", 67, 76, 51, 19, VALUE},
    {app::IDC_FILE_MODEL, ControlKind::StaticText, "", 67, 165, 52, 19, VALUE},
    {app::IDC_FILE_GPS, ControlKind::StaticText, "", 191, 177, 26, 22, VALUE},
    {app::IDC_FILE_DSP, ControlKind::StaticText, "", 166, 177, 25, 22, VALUE},
    {app::IDC_GROUP_DOWNLOAD, ControlKind::GroupBox, nullptr, 11, 221, 229, 66, STYLE_NONE},
    {app::IDC_GROUP_STATUS, ControlKind::GroupBox, "Connection Status", 11, 9, 229, 29, STYLE_NONE},
    {app::IDC_LABEL_MODEL_DEV, ControlKind::StaticText, "Model:", 22, 81, 44, 15, STYLE_NONE},
    {app::IDC_CONNECTION, ControlKind::StaticText, "", 132, 19, 90, 14, STYLE_NONE},
    {app::IDC_LABEL_VER_DEV, ControlKind::StaticText, "Version(ui.dsp.gps,db):", 22, 94, 116, 13, STYLE_NONE},
    {app::IDC_LABEL_MODEL_FILE, ControlKind::StaticText, "Model:", 22, 170, 43, 14, STYLE_NONE},
    {app::IDC_LABEL_VER_FILE, ControlKind::StaticText, "Version(ui.dsp.gps,db):", 22, 183, 114, 17, STYLE_NONE},
    {app::IDC_GROUP_FILE, ControlKind::GroupBox, "Download File", 11, 135, 229, 82, STYLE_NONE},
    {app::IDC_READ_VERSION, ControlKind::PushButton, "Read Version", 22, 61, 80, 15, BUTTON},
    {app::IDC_AUTO_CONNECT, ControlKind::CheckBox, "auto connect", 23, 22, 71, 10, CHECK},
    {app::IDC_STATUS_LINE, ControlKind::StaticText, "", 103, 271, 121, 8, STYLE_RIGHT},
    {app::IDC_RECOVERY, ControlKind::CheckBox, "Recovery Mode", 157, 237, 75, 9, CHECK},
    {app::IDC_DEV_DB, ControlKind::StaticText, "", 143, 102, 87, 23, VALUE},
    {app::IDC_FILE_DB, ControlKind::StaticText, "", 141, 192, 87, 23, VALUE},
};

const DialogTemplate kPellanDialog = {
    app::IDD_PELLAN_DIALOG,
    "Vantrel Ostra SW Download Tool V1.25",
    253,
    319,
    "Myriad Pro",
    9,
    400,
    false,
    kControls,
    std::size(kControls),
};

}  // namespace

const DialogTemplate& PellanDialogTemplate() { return kPellanDialog; }

// Searches from the front, so the first row wins if an id occurs twice. The pointer leads into the
// template's own array and lives as long as that array.
const ControlTemplate* FindControl(const DialogTemplate& dlg, int id)
{
    for (size_t i = 0; i < dlg.controlCount; ++i)
        if (dlg.controls[i].id == id)
            return &dlg.controls[i];
    return nullptr;
}

}  // namespace ostra::resources
