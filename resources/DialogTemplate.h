// Dialog template 102: the window frame and its controls, in dialog units, in template order
// (which is also the creation and tab order). Toolkit-free data; ui/ builds the window from it.
#pragma once

#include <cstddef>

namespace ostra::resources {

enum class ControlKind { PushButton, EditBox, ProgressBar, StaticText, GroupBox, CheckBox };

// Style bits of a control, named after what they do.
enum ControlStyle : unsigned {
    STYLE_NONE = 0,
    STYLE_TABSTOP = 1u << 0,
    STYLE_BORDER = 1u << 1,
    STYLE_READONLY = 1u << 2,
    STYLE_AUTOHSCROLL = 1u << 3,
    STYLE_CENTER_TEXT = 1u << 4,  // button text centred both ways
    STYLE_VCENTER = 1u << 5,      // static text: one line, vertically centred
    STYLE_RIGHT = 1u << 6,        // static text: right-aligned
    STYLE_SMOOTH = 1u << 7,       // progress bar drawn as one bar, not blocks
    STYLE_AUTOCHECK = 1u << 8,    // check box toggles itself when clicked
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* caption;  // nullptr: none
    int x, y, cx, cy;     // dialog units
    unsigned style;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;  // client size, dialog units
    const char* fontFace;
    int fontPoints;
    int fontWeight;
    bool fontItalic;
    const ControlTemplate* controls;
    size_t controlCount;
};

const DialogTemplate& PellanDialogTemplate();  // template 102

// The control with this id, or nullptr.
const ControlTemplate* FindControl(const DialogTemplate& dlg, int id);

}  // namespace ostra::resources
