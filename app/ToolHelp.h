// What the window program says to --help and --version, on every platform.
#pragma once

#include <string>

namespace ostra::app {

// station: the Qt program, which also has the station's window.
std::string WindowHelpText(bool station = false);
std::string WindowVersionText();

}  // namespace ostra::app
