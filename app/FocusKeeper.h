// Where the keyboard focus goes while the controller greys the buttons, the same in every window.
// A greyed control cannot keep the focus, and toolkits hand it to the next control in tab order:
// after the four buttons that is "auto connect", where a second press of the space bar would switch
// it and write the settings file. The focus waits in the file box instead (read-only: no key changes
// anything there) and goes back to the control that had it once that one is enabled again, unless
// the user has moved it on meanwhile.
#pragma once

#include <optional>

#include "app/Resource.h"

namespace ostra::app {

class CFocusKeeper {
public:
    static constexpr int WAITING_PLACE = IDC_FILE_NAME;

    // Before control id is greyed, with the focus on focused (none when no control has it).
    // Returns the control to move the focus to first.
    std::optional<int> BeforeDisable(int id, std::optional<int> focused)
    {
        if (focused != id || id == WAITING_PLACE)
            return std::nullopt;
        m_owner = id;
        return WAITING_PLACE;
    }

    // After control id is enabled again. Returns the control to give the focus to.
    std::optional<int> AfterEnable(int id, std::optional<int> focused)
    {
        if (m_owner != id)
            return std::nullopt;
        m_owner.reset();
        if (focused && *focused != WAITING_PLACE)
            return std::nullopt;
        return id;
    }

    // The focus is meant for id (at start, the first tab stop). Returns the control to focus now:
    // id itself, or while it is greyed the waiting place until it is enabled.
    int Want(int id, bool enabled)
    {
        m_owner.reset();
        if (enabled)
            return id;
        m_owner = id;
        return WAITING_PLACE;
    }

private:
    std::optional<int> m_owner;  // the control the focus goes back to
};

}  // namespace ostra::app
