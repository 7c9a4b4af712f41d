// What the window program says to --help and --version, on every platform.
#pragma once

#include <string>

std::string WindowHelpText();
std::string WindowVersionText();
