/*
 * Serialises the toolkit-free dialog description into the byte layout of an extended Windows
 * dialog template and picks icon images by size. BuildDialogTemplate writes the header and then
 * the controls through Writer, in the exact field order the dialog manager reads, while ClassOf
 * turns each control's kind and style flags into a window class and Win32 style bits.
 */
#include "ui/win32/DialogResource.h"

#include "resources/IconFile.h"

#include <windows.h>

#include <commctrl.h>

#include <cstring>

namespace ostra::ui {

namespace w32 {
namespace {

// Predefined window classes as ordinals in a template.
constexpr uint16_t CLASS_BUTTON = 0x0080;
constexpr uint16_t CLASS_EDIT = 0x0081;
constexpr uint16_t CLASS_STATIC = 0x0082;
// Announces that the next word is a class ordinal; without it the field is read as a class name.
constexpr uint16_t ORDINAL_MARK = 0xFFFF;
constexpr uint16_t EXTENDED_VERSION = 1;
constexpr uint16_t EXTENDED_SIGNATURE = 0xFFFF;

class Writer {
public:
    // Values go in as they lie in memory, little-endian on Windows, as the template expects.
    void Word(uint16_t v) { Raw(&v, sizeof v); }
    void Dword(uint32_t v) { Raw(&v, sizeof v); }
    void Short(int16_t v) { Raw(&v, sizeof v); }
    void Byte(uint8_t v) { bytes_.push_back(v); }
    // Latin-1 text as a terminated UTF-16 string.
    void Text(const char* s)
    {
        // The cast keeps characters above 0x7F positive: 0xE9 becomes 0x00E9, where a signed char
        // would widen to 0xFFE9. A null pointer writes just the terminator.
        for (; s && *s; ++s)
            Word(uint8_t(*s));
        Word(0);
    }
    void AlignDword()
    {
        // Pads by offset from the buffer's start: 58 bytes grow to 60, and 60 stay 60.
        while (bytes_.size() % sizeof(uint32_t))
            bytes_.push_back(0);
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    void Raw(const void* p, size_t n)
    {
        auto b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<uint8_t> bytes_;
};

struct ItemClass {
    uint16_t ordinal;  // 0: by name
    const char* name;
    DWORD style;
};

// The description's own style flags are not Win32 bits, so each one a kind supports is translated
// here. Tab stop and border apply to every kind and are added by the caller.
ItemClass ClassOf(const resources::ControlTemplate& c)
{
    using resources::ControlKind;
    switch (c.kind) {
    case resources::ControlKind::PushButton:
        return {CLASS_BUTTON, nullptr,
                DWORD(BS_PUSHBUTTON | (c.style & resources::STYLE_CENTER_TEXT ? BS_CENTER | BS_VCENTER : 0))};
    case resources::ControlKind::EditBox:
        return {CLASS_EDIT, nullptr,
                DWORD(ES_LEFT | (c.style & resources::STYLE_READONLY ? ES_READONLY : 0) |
                      (c.style & resources::STYLE_AUTOHSCROLL ? ES_AUTOHSCROLL : 0))};
    case resources::ControlKind::ProgressBar:
        return {0, PROGRESS_CLASSA, DWORD(c.style & resources::STYLE_SMOOTH ? PBS_SMOOTH : 0)};
    case resources::ControlKind::StaticText:
        if (c.style & resources::STYLE_VCENTER)
            return {CLASS_STATIC, nullptr, DWORD(SS_LEFTNOWORDWRAP | SS_CENTERIMAGE)};
        return {CLASS_STATIC, nullptr, DWORD(c.style & resources::STYLE_RIGHT ? SS_RIGHT : SS_LEFT)};
    case resources::ControlKind::GroupBox:
        return {CLASS_BUTTON, nullptr, DWORD(BS_GROUPBOX)};
    case resources::ControlKind::CheckBox:
        return {CLASS_BUTTON, nullptr, DWORD(c.style & resources::STYLE_AUTOCHECK ? BS_AUTOCHECKBOX : BS_CHECKBOX)};
    }
    return {CLASS_STATIC, nullptr, 0};
}

}  // namespace

std::vector<uint8_t> BuildDialogTemplate(const resources::DialogTemplate& tmpl)
{
    Writer w;
    w.Word(EXTENDED_VERSION);
    w.Word(EXTENDED_SIGNATURE);
    w.Dword(0);  // help id
    w.Dword(WS_EX_APPWINDOW);
    w.Dword(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE);
    // The dialog manager reads exactly this many items, so it must match the loop below, and
    // tmpl.controls must hold at least that many.
    w.Word(uint16_t(tmpl.controlCount));
    w.Short(0);  // origin 0,0: the window centres itself once initialised
    w.Short(0);
    w.Short(int16_t(tmpl.cx));
    w.Short(int16_t(tmpl.cy));
    w.Word(0);  // no menu
    w.Word(0);  // the dialog manager's own class
    w.Text(tmpl.caption);
    w.Word(uint16_t(tmpl.fontPoints));
    w.Word(uint16_t(tmpl.fontWeight));
    w.Byte(tmpl.fontItalic ? 1 : 0);
    w.Byte(DEFAULT_CHARSET);
    w.Text(tmpl.fontFace);

    for (size_t i = 0; i < tmpl.controlCount; ++i) {
        const resources::ControlTemplate& c = tmpl.controls[i];
        ItemClass cls = ClassOf(c);
        DWORD style = WS_CHILD | WS_VISIBLE | cls.style;
        if (c.style & resources::STYLE_TABSTOP)
            style |= WS_TABSTOP;
        if (c.style & resources::STYLE_BORDER)
            style |= WS_BORDER;
        // Captions have any length, so each item is realigned; one that starts off a DWORD
        // boundary would be misread.
        w.AlignDword();
        w.Dword(0);  // help id
        w.Dword(0);  // extended style
        w.Dword(style);
        w.Short(int16_t(c.x));
        w.Short(int16_t(c.y));
        w.Short(int16_t(c.cx));
        w.Short(int16_t(c.cy));
        w.Dword(DWORD(c.id));  // -1 stays the "static" id
        if (cls.ordinal) {
            w.Word(ORDINAL_MARK);
            w.Word(cls.ordinal);
        } else {
            w.Text(cls.name);
        }
        w.Text(c.caption ? c.caption : "");
        w.Word(0);  // no creation data
    }
    return w.Take();
}

std::vector<uint8_t> BuildIconResource(const resources::IconImage& img) { return resources::IconBitmap(img); }

const resources::IconImage* PickIconImage(const std::vector<resources::IconImage>& images, int size)
{
    const resources::IconImage* best = nullptr;
    // Only a strictly deeper image replaces the best, so the first wins a tie. The result points
    // into the caller's vector and lasts no longer than its elements.
    for (const auto& img : images)
        if (img.size == size && (!best || img.bitsPerPixel > best->bitsPerPixel))
            best = &img;
    return best;
}

}  // namespace w32

}  // namespace ostra::ui
