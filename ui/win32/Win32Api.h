// <windows.h> without the macros that would rename the window operations of IWindowOps
// (the API's own functions are called by their explicit names, ...A).
#pragma once

#include <windows.h>

namespace ostra::ui {

#undef MessageBox
#undef SetDlgItemText
#undef GetDlgItemText

}  // namespace ostra::ui
