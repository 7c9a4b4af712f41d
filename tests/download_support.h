// A window, its controller and an image file on disk, for the download tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/PellanDlg.h"
#include "tests/Rig.h"
#include "download/Download.h"
#include "sim/lib/ImageBuilder.h"
#include "tests/SimFixture.h"

namespace dltest {

using testsim::kButtons;
using testsim::OpenFdCount;
using testsim::Rig;

// The long failure text, as the user sees it.
inline const std::string kFailedText = " D O W N L O A D  F A I L E D ! ! ! \r\n\r\n P l e a s e   r e t r y   a g a i "
                                       "n ,\r\n a f t e r   r e c o n n e c t "
                                       "  t h e   U S B   c a b l e .";

}  // namespace dltest
