// Whether an output stream goes to a terminal (a live progress line then makes sense).
#pragma once

#include <cstdio>

bool IsTerminal(std::FILE* stream);
