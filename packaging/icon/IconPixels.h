// The window's icon as straight 32-bit pixels, for the desktop's icon themes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/MainIcon.h"

using namespace ostra;

namespace pkg {

// Largest icon drawn; the icon themes stop at 512.
constexpr int kMaxIconSize = 1024;

// 0xAARRGGBB per pixel, row by row from the top; masked pixels become fully transparent. Empty when
// the mask or the pixels do not cover the picture.
std::vector<uint32_t> IconPixels(const resources::IconImage& img);

// The icon at size pixels (the window shows the 256-colour images) as a PNG file; false with the
// reason.
bool WriteIconPng(int size, const std::string& path, std::string& why);

}  // namespace pkg
