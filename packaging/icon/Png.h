// PNG files of the window's icon for the desktop's icon themes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/MainIcon.h"

namespace pkg {

// Largest icon drawn; the icon themes stop at 512.
constexpr int kMaxIconSize = 1024;

// 0xAARRGGBB per pixel, row by row from the top; masked pixels become fully transparent.
std::vector<uint32_t> IconPixels(const res::IconImage& img);

// A truecolour PNG with alpha; empty when the sizes do not match the pixels or compression fails.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t>& argb);

}  // namespace pkg
