// Whether the window can be shown at all, found out before the toolkit tries: it aborts the
// process when it cannot open its display.
#pragma once

#include <string>

namespace ostra::ui {

// Empty when the display opens, or when only the toolkit can tell (another platform than X, or
// no X library to ask); else why not, in a few words.
std::string DisplayProblem();

}  // namespace ostra::ui
